#include "driver/run.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "distance/distance.h"
#include "store/error.h"
#include "threshold/threshold_estimator.h"

namespace vintrel {

namespace {

[[noreturn]] void notBuilt(const char* what) {
  throw VintrelError(std::string("run type ") + what + " is not available in this build", kExitFailure);
}

}  // namespace

void runWorker(const Settings& settings) {
  if (settings.folder == nullptr) {
    throw VintrelError("no database folder given: name it with -f <folder>/, the folder text ending in '/'",
                       kExitCommandLine);
  }
  if (settings.runType == 0) {
    std::optional<std::uint64_t> seed;
    if (settings.seedText != nullptr) seed = parseSeed(settings.seedText);
    auto estimator = std::make_unique<ThresholdEstimator>(settings.folder, settings.sText, settings.dbSize,
                                                          settings.sampleSize, settings.numPages, kSquaredEuclidean,
                                                          settings.numDiscords, seed);
    estimator->computeThreshold();
    std::cout << "Threshold = " << static_cast<double>(estimator->threshold) << std::endl;
    estimator.reset();
  } else if (settings.runType == 1) {
    notBuilt("-t 1 (find discords)");
  } else {
    notBuilt("-t 2 (nearest neighbours of listed series)");
  }
}

}  // namespace vintrel
