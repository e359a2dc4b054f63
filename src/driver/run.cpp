#include "driver/run.h"

#include <iostream>
#include <memory>
#include <string>

#include "discords/discord_count.h"
#include "discords/discord_detector.h"
#include "distance/distance.h"
#include "nnsearch/nearest_neighbor_finder.h"
#include "store/error.h"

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
    notBuilt("-t 0 (compute threshold)");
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
