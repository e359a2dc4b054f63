/*
 * Estimates a range by drawing a random sample of series or windows, finding the nearest neighbour
 * of each within the sample and taking the largest of these distances. The drawn indices steer one
 * reading pass that fills the sample; after it, entry j of the index list, series j and row
 * minimum j belong together by position. The minima must therefore be copied into the entries
 * before the sort, which moves entries and series but leaves the minima in place. With several
 * ranks each computes a share of the rows, and the shares are combined before that copy.
 */
#include "threshold/threshold_estimator.h"

#include <algorithm>
#include <cassert>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/stopwatch.h"
#include "threshold/sample_ranks.h"

namespace vintrel {

void writeNNDists(ReportLines& out, const std::vector<ind_nndist>& smplInds) {
  out.hold();
  for (auto it = smplInds.rbegin(); it != smplInds.rend(); ++it) {
    out << it->index << ' ' << static_cast<float>(it->distance);
    out.endLine();
  }
  out.release();
}

void writeThresholdReport(ReportLines& out, double seconds, float threshold) {
  out << "Time to compute threshold = " << seconds << "sec.";
  out.endLine();
  out << "THRESHOLD = " << threshold;
  out.endLine();
}

void selectionSortByNNDist(std::vector<ind_nndist>& smplInds, PageContainer& sampleDB) {
  assert(sampleDB.size() == smplInds.size());
  const std::size_t n = smplInds.size();
  const auto width = static_cast<std::size_t>(sampleDB.width());
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t m = i;
    // Because the comparison is strict and starts at infinity, an infinite distance is never
    // picked and m stays at i. Distances (5, inf, 1) become (1, inf, 5) at i = 0 and (1, 5, inf)
    // at i = 1.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t j = i; j < n; ++j) {
      if (smplInds[j].distance < best) {
        best = smplInds[j].distance;
        m = j;
      }
    }
    // Swapping a range with itself is not allowed for swap_ranges, so an entry already in place is
    // left alone.
    if (m != i) {
      std::swap(smplInds[i], smplInds[m]);
      std::swap_ranges(sampleDB.series(i), sampleDB.series(i) + width, sampleDB.series(m));
    }
  }
}

namespace {

// The estimate is the mean over this many samples.
constexpr int kRepetitions = 1;

// Checks after the pass over the pages that they hold at least `dbSize`
// series, so that every drawn index was found. Throws VintrelError, status 1:
//   "-n <n> exceeds the <found> series found in the <numPages> page files read (-p <numPages>)"
void checkDatabaseHolds(double dbSize, GlobalIndex found, int numPages) {
  // An exact match passes: with -n 500, 500 series found are enough and 499 throw.
  if (dbSize <= static_cast<double>(found)) return;
  std::string message = "-n ";
  message += shortestText(dbSize);
  message += " exceeds the ";
  message += std::to_string(found);
  message += " series found in the ";
  // A page count below 1 means that no file was read, so -p -2 is told as 0 page files while the
  // text in brackets keeps the -2.
  message += std::to_string(numPages > 0 ? numPages : 0);
  message += " page files read (-p ";
  message += std::to_string(numPages);
  message += ")";
  throw VintrelError(message, kExitFailure);
}

}  // namespace

ThresholdEstimator::ThresholdEstimator(const ThresholdConfig& config, Console& console, Ranks& ranks)
    : folder(config.folder),
      sText(config.sText),
      sampleSize(config.sampleSize),
      dbSize(config.dbSize),
      numPages(config.numPages),
      distType(config.distType),
      numDiscords(config.numDiscords),
      maxMemory(config.maxMemory),
      console(console),
      listener(config.listener),
      window(config.window),
      seed(config.seed),
      ranks(ranks),
      strdir(config.folder),
      reportOut(console, kThresholdLog),
      nnDistsOut(console, kThresholdSample) {
  scan.memory = config.memory;
}

void ThresholdEstimator::extractSampleIndices() {
  // Without a seed the clock gives whole seconds, so unseeded draws made within the same second
  // start from the same seed.
  const std::uint64_t s = seed ? *seed : static_cast<std::uint64_t>(std::time(nullptr));
  drawSampleIndices(static_cast<GlobalIndex>(dbSize), static_cast<GlobalIndex>(sampleSize), s, drawn);
}

void ThresholdEstimator::checkSampleBound(std::int64_t width) const {
  // Per sampled series: its values, its entry in smplInds and its row
  // minimum (the drawn indices are released as the entries are made).
  const std::int64_t perSeries =
      bytesOf(width, sizeof(float)) + std::int64_t{sizeof(ind_nndist)} + std::int64_t{sizeof(float)};
  const auto count = static_cast<std::int64_t>(sampleSize);
  const std::int64_t needed = bytesOf(count, perSeries);
  // A sample that needs exactly maxMemory bytes is accepted. At width 0 the values count for
  // nothing, which makes this a lower limit of the need.
  if (needed <= maxMemory) return;
  std::string message = "the sample of ";
  message += std::to_string(count);
  message += " series";
  if (width > 0) {
    message += " of width ";
    message += std::to_string(width);
  }
  message += " needs ";
  message += mibText(needed);
  throwAboveMemoryBound(message, maxMemory, "choose a smaller -z");
}

void ThresholdEstimator::buildWindowSample() {
  checkOnEveryRank([this] { checkSampleBound(window.shape.length); });
  GlobalIndex skipped = 0;
  std::vector<GlobalIndex> sampleIds;  // the windows read, ascending
  const GlobalIndex windows =
      buildSampleFromWindows(window, drawn, sampleDB, sampleIds, skipped, console, listener, ranks);
  checkOnEveryRank([&] {
    if (dbSize > static_cast<double>(windows)) {
      throw VintrelError(
          "-n " + shortestText(dbSize) + " exceeds the " + std::to_string(windows) + " windows of the recording",
          kExitFailure);
    }
  });
  // Rank 0 tells what every rank found.
  windowsSkipped_ = skipped;
  if (skipped > 0 && ranks.rank() == 0) {
    console.notice(skipped, " of ", windows, " windows hold a missing value and are skipped");
  }
  // This compares with the number drawn, so it has to run before drawn is emptied below. With 50
  // drawn and 47 read it tells of 3 of the 50.
  if (sampleIds.size() < drawn.size() && ranks.rank() == 0) {
    console.notice(drawn.size() - sampleIds.size(), " of the ", drawn.size(),
                   " windows drawn hold a missing value: the sample holds ", sampleIds.size());
  }
  std::vector<GlobalIndex>().swap(drawn);
  // The entries come from the windows read, not from those drawn: a skipped window has no series
  // in sampleDB, and an entry for it would shift all later pairs by one.
  smplInds.reserve(sampleIds.size());
  for (const GlobalIndex id : sampleIds) smplInds.push_back(ind_nndist{id});
  width = window.shape.length;
}

void ThresholdEstimator::buildSample() {
  if (window.on()) {
    buildWindowSample();
    return;
  }
  // The width of page files is known only once the first series line is read, so the full bound
  // check waits for this callback, which comes before any series is stored.
  scan.widthKnown = [this](std::int64_t w) { checkSampleBound(w); };
  const GlobalIndex found =
      gatherSampleFromPages(ranks, folder, numPages, drawn, scan, sampleDB, console, listener, [this](std::int64_t w) {
        checkSampleBound(w);
      }).seriesCount;
  // Every drawn index lies below dbSize, so a pass that counted at least dbSize series has met
  // them all, and drawn can stand for the contents of sampleDB below.
  checkOnEveryRank([&] { checkDatabaseHolds(dbSize, found, numPages); });
  width = scan.dbWidth.width;
  smplInds.reserve(drawn.size());
  for (const GlobalIndex id : drawn) smplInds.push_back(ind_nndist{id});
  // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
  // capacity.
  std::vector<GlobalIndex>().swap(drawn);
}

void ThresholdEstimator::computeSampleDists() {
  const std::size_t n = sampleDB.size();
  rowMinima.assign(n, std::numeric_limits<float>::infinity());
  const std::size_t begin = firstSampleRowOf(n, ranks.rank(), ranks.size());
  const std::size_t end = firstSampleRowOf(n, ranks.rank() + 1, ranks.size());
  // Early abandoning is off because the step takes the root of the full squared distance. In
  // window mode the entries serve as the ids for a binary search, so they must still be ascending
  // by index, as they are before the sort.
  lowerSampleNNDists(
      sampleDB, begin, end, [this](const float* a, const float* b) { return distance(a, b, false, 100000000.0); },
      rowMinima, window.on() ? smplInds.data() : nullptr, window.zone());
  if (ranks.size() == 1) return;
  // A minimum of floats is the same in any order: the ranks' rows combine.
  std::vector<double> dists(rowMinima.begin(), rowMinima.end());
  // Only the distances matter here; the neighbour indices that minNeighbours combines with them
  // are filled with kNoIndex and dropped.
  std::vector<GlobalIndex> none(n, kNoIndex);
  ranks.minNeighbours(dists, none);
  for (std::size_t j = 0; j < n; ++j) rowMinima[j] = static_cast<float>(dists[j]);
}

void ThresholdEstimator::computeNNDists() {
  for (std::size_t j = 0; j < smplInds.size(); ++j) smplInds[j].distance = rowMinima[j];
}

void ThresholdEstimator::sortByNNDist() { selectionSortByNNDist(smplInds, sampleDB); }

void ThresholdEstimator::releaseSample() {
  std::vector<GlobalIndex>().swap(drawn);
  std::vector<ind_nndist>().swap(smplInds);
  releasePage(sampleDB);
  std::vector<float>().swap(rowMinima);
  scan.position = 0;
  scan.linecounter = 0;
}

void ThresholdEstimator::computeThreshold() {
  const Stopwatch clock;
  // Width 0 stands for not known yet: a sample whose entries alone pass the bound is refused
  // before anything is drawn or read.
  checkOnEveryRank([this] { checkSampleBound(0); });
  for (int rep = 0; rep < kRepetitions; ++rep) {
    extractSampleIndices();
    buildSample();
    computeSampleDists();
    computeNNDists();
    sortByNNDist();
    if (window.on()) {
      for (auto e = smplInds.rbegin(); e != smplInds.rend(); ++e) {
        nnDistsOut << e->index << ' ' << static_cast<float>(e->distance) << ' ' << window.start(e->index);
        nnDistsOut.endLine();
      }
    } else {
      writeNNDists(nnDistsOut, smplInds);
    }
    // The results are copied here, largest first, because releaseSample frees the entries at the
    // end of the repetition.
    for (auto e = smplInds.rbegin(); e != smplInds.rend(); ++e) {
      sampledNNDists.push_back(static_cast<float>(e->distance));
      sampledIds.push_back(e->index);
    }
    threshold_ = threshold_ + static_cast<float>(smplInds.back().distance);
    releaseSample();
  }
  threshold_ = threshold_ / static_cast<float>(kRepetitions);
  console.closeReports({kThresholdSample});
  writeThresholdReport(reportOut, clock.seconds(), threshold_);
}

}  // namespace vintrel
