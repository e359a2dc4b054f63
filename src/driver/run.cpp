#include "driver/run.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "discords/discord_count.h"
#include "discords/discord_detector.h"
#include "distance/distance.h"
#include "driver/run_plots.h"
#include "nnsearch/nearest_neighbor_finder.h"
#include "base/error.h"
#include "driver/progress.h"
#include "base/threads.h"
#include "threshold/threshold_estimator.h"

namespace vintrel {

void runWorker(const Settings& settings) {
  const int progressMode = settings.progressText != nullptr ? parseProgressMode(settings.progressText) : kProgressAuto;
  if (settings.folder == nullptr) {
    throw VintrelError("no database folder given: name it with -f <folder>/, the folder text ending in '/'",
                       kExitCommandLine);
  }
  const std::int64_t maxMemory = parseMaxMemory(settings.maxMemoryText);
  // Every hardware thread unless --threads names a count.
  setThreadCount(settings.threadsText != nullptr ? parseThreads(settings.threadsText) : 0);
  ProgressLine progressLine;
  PassListener* const listener = progressShown(progressMode) ? &progressLine : nullptr;
  if (settings.runType == 0) {
    std::optional<std::uint64_t> seed;
    if (settings.seedText != nullptr) seed = parseSeed(settings.seedText);
    auto estimator = std::make_unique<ThresholdEstimator>(settings.folder, settings.sText, settings.dbSize,
                                                          settings.sampleSize, settings.numPages, kSquaredEuclidean,
                                                          settings.numDiscords, seed, maxMemory, std::cout);
    estimator->listener = listener;
    estimator->computeThreshold();
    std::cout << "Threshold = " << static_cast<double>(estimator->threshold) << std::endl;
    if (settings.plotPath != nullptr) plotThreshold(*estimator, settings.plotPath);
    estimator.reset();
  } else if (settings.runType == 1) {
    std::cout << "Threshold = " << settings.threshold << std::endl;
    auto detector = std::make_unique<DiscordDetector>(settings.folder, discordCountOf(settings.numDiscords),
                                                      settings.threshold, settings.numPages, kSquaredEuclidean, -1,
                                                      -1, maxMemory, std::cout);
    detector->listener = listener;
    detector->findDiscords();
    if (settings.plotPath != nullptr) plotDiscords(*detector, settings.plotPath);
  } else {
    auto finder = std::make_unique<NearestNeighborFinder>(settings.folder, settings.numPages, kSquaredEuclidean,
                                                          maxMemory, listener, std::cout);
    finder->findNearestNeighbors();
  }
  // Console lines lost on a full disk or a closed pipe must not pass for a
  // finished run.
  if (!std::cout.flush()) throw VintrelError("cannot write standard output", kExitFailure);
}

}  // namespace vintrel
