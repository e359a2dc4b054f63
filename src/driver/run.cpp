#include "driver/run.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "discords/discord_count.h"
#include "discords/discord_detector.h"
#include "distance/distance.h"
#include "nnsearch/nearest_neighbor_finder.h"
#include "store/error.h"
#include "store/parallel.h"
#include "threshold/threshold_estimator.h"

namespace vintrel {

void runWorker(const Settings& settings) {
  if (settings.folder == nullptr) {
    throw VintrelError("no database folder given: name it with -f <folder>/, the folder text ending in '/'",
                       kExitCommandLine);
  }
  // Every hardware thread unless --threads names a count.
  setThreadCount(settings.threadsText != nullptr ? parseThreads(settings.threadsText) : 0);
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
    std::cout << "Threshold = " << settings.threshold << std::endl;
    auto detector = std::make_unique<DiscordDetector>(settings.folder, discordCountOf(settings.numDiscords),
                                                      settings.threshold, settings.numPages, kSquaredEuclidean, -1,
                                                      -1);
    detector->findDiscords();
  } else {
    auto finder = std::make_unique<NearestNeighborFinder>(settings.folder, settings.numPages, kSquaredEuclidean);
    finder->findNearestNeighbors();
  }
}

}  // namespace vintrel
