#include "driver/run.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/memory_bound.h"
#include "base/threads.h"
#include "discords/top_discords.h"
#include "distance/distance.h"
#include "driver/progress.h"
#include "nnsearch/nearest_neighbor_finder.h"
#include "store/database_folder.h"
#include "store/page_pass.h"
#include "store/page_reader.h"
#include "threshold/sample_reader.h"

namespace vintrel {

namespace {

// The console shows ten discords; says where the others are.
void hintMoreThanShown(const DiscordDetector& detector) {
  const std::size_t n = detector.discordIds.size();
  if (n <= 10) return;
  std::cerr << "vintrel: " << n << " discords: the console shows the first 10, all " << n << " are in "
            << detector.folder << "Output_discordinds_dists.txt" << std::endl;
}

void hintDrawnSeed(std::uint64_t seed) {
  std::cerr << "vintrel: no --seed given: this sample was drawn with --seed " << seed << std::endl;
}

}  // namespace

void runWorker(const Settings& settings) {
  checkSettings(settings);
  const std::int64_t maxMemory = settings.maxMemory != 0 ? settings.maxMemory : defaultMemoryBound();
  setThreadCount(settings.threads);
  // Every page is there before any work starts, and more pages than -p reads
  // are pointed out.
  const std::string folderText = databaseFolder(settings.folder);
  const char* const folder = folderText.c_str();
  WindowMode window = windowModeOf(settings);
  window.place.folder = folder;
  const bool pages = window.place.file == nullptr;  // --recording reads no page file
  if (pages) checkPageFiles(folderText, settings.numPages);
  if (pages && pageFileExists(folderText, settings.numPages)) {
    std::cerr << "vintrel: warning: the folder holds more pages than -p " << settings.numPages << " reads: \""
              << pageFileName(folderText, settings.numPages) << "\" exists" << std::endl;
  }
  ProgressLine progressLine;
  PassListener* const listener = progressShown(settings.progressMode) ? &progressLine : nullptr;
  if (settings.runType == 0) {
    // Without --seed the calendar time seeds the sample; the run says which
    // seed it drew, so that it can be repeated.
    const std::uint64_t seed = settings.seed ? *settings.seed : static_cast<std::uint64_t>(std::time(nullptr));
    auto estimator = std::make_unique<ThresholdEstimator>(folder, settings.sText, settings.dbSize, settings.sampleSize,
                                                          settings.numPages, kSquaredEuclidean, settings.numDiscords,
                                                          seed, maxMemory, std::cout);
    estimator->listener = listener;
    estimator->window = window;
    estimator->computeThreshold();
    std::cout << "Threshold = " << static_cast<double>(estimator->threshold) << std::endl;
    if (!settings.seed) hintDrawnSeed(seed);
    if (settings.plotPath != nullptr) plotThreshold(*estimator, settings.plotPath);
    estimator.reset();
  } else if (settings.runType == 1 && settings.top > 0) {
    std::optional<double> hint;
    if (settings.rangeGiven) hint = settings.threshold;
    auto search = std::make_unique<TopDiscordSearch>(folder, settings.top, hint, settings.numPages, kSquaredEuclidean,
                                                     settings.seed, maxMemory, std::cout, listener);
    search->findTopDiscords();
    const std::size_t found = search->detector.discordIds.size();
    if (static_cast<std::int64_t>(found) < settings.top) {
      std::cerr << "vintrel: --top " << settings.top << " asks for more series than the " << found
                << " of the database: all are reported" << std::endl;
    }
    if (search->drawnSeed) hintDrawnSeed(*search->drawnSeed);
    hintMoreThanShown(search->detector);
    if (settings.plotPath != nullptr) plotDiscords(search->detector, settings.plotPath);
  } else if (settings.runType == 1) {
    std::cout << "Threshold = " << settings.threshold << std::endl;
    auto detector =
        std::make_unique<DiscordDetector>(folder, settings.numDiscords, settings.threshold, settings.numPages,
                                          kSquaredEuclidean, -1, -1, maxMemory, std::cout);
    detector->listener = listener;
    detector->window = window;
    detector->findDiscords();
    if (detector->discordIds.empty()) {
      std::cerr << "vintrel: no discord at range " << settings.threshold
                << ": ask for the most unusual series with --top K, or give a smaller -r" << std::endl;
    }
    hintMoreThanShown(*detector);
    if (settings.plotPath != nullptr) plotDiscords(*detector, settings.plotPath);
  } else {
    auto finder = std::make_unique<NearestNeighborFinder>(folder, settings.numPages, kSquaredEuclidean, maxMemory,
                                                          listener, std::cout, window);
    finder->findNearestNeighbors();
  }
  // Console lines lost on a full disk or a closed pipe must not pass for a
  // finished run.
  if (!std::cout.flush()) throw VintrelError("cannot write standard output", kExitFailure);
}

std::vector<DiscordPanel> discordPanels(const DiscordDetector& detector, std::size_t count) {
  const std::size_t n = std::min(count, detector.discordIds.size());
  std::vector<DiscordPanel> panels(n);
  std::vector<GlobalIndex> wanted;
  for (std::size_t r = 0; r < n; ++r) {
    DiscordPanel& p = panels[r];
    p.rank = static_cast<std::int64_t>(r);
    p.id = detector.discordIds[r];
    p.nn = detector.nnIndices[r];
    p.dist = detector.discordDists[r];
    const float* values = detector.discords.series(r);
    p.series.assign(values, values + detector.discords.width());
    if (p.nn != kNoIndex) wanted.push_back(p.nn);
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return panels;

  // The neighbours, ascending by index, out of the raw pages; the pass stops
  // once the last one is found.
  SampleScan scan;
  PageContainer found;
  {
    PagePass pass("Plot", detector.folder, detector.numPages, detector.listener);
    pass.readEach([&](std::int64_t k) { return extractSeriesFromPage(detector.folder, k, wanted, scan, found); },
                  [&] { return scan.position < wanted.size(); });
  }
  for (DiscordPanel& p : panels) {
    if (p.nn == kNoIndex) continue;
    const auto at = std::lower_bound(wanted.begin(), wanted.end(), p.nn) - wanted.begin();
    if (static_cast<std::size_t>(at) >= found.size()) continue;
    const float* values = found.series(static_cast<std::size_t>(at));
    p.neighbour.assign(values, values + found.width());
  }
  return panels;
}

void plotDiscords(const DiscordDetector& detector, const char* path) {
  writePlotFile(path, discordsSvg(discordPanels(detector), detector.threshold));
}

void plotThreshold(const ThresholdEstimator& estimator, const char* path) {
  writePlotFile(path, histogramSvg(estimator.sampledNNDists, estimator.threshold));
}

}  // namespace vintrel
