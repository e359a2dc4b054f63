// ThresholdEstimator: the run type -t 0, an estimate of the range for -t 1.
//
// It draws a uniform random sample of series from the database, reads them
// out of the page files, gives each its nearest-neighbour distance within the
// sample and takes the largest of these as the threshold. It hands the lines
// of two reports to its Console:
//   "Output_thresholdestimator.txt"  — "Time to compute threshold = <s>sec."
//                                      and "THRESHOLD = <threshold>";
//   "Output_thresholdestimator1.txt" — "<index> <nn distance>" per sampled
//                                      series, largest distance first.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/memory_bound.h"
#include "base/ranks.h"
#include "base/types.h"
#include "io/console.h"
#include "io/report_file.h"
#include "io/report_names.h"
#include "kernels/kernels.h"
#include "pages/page_container.h"
#include "threshold/sample_draw.h"
#include "threshold/sample_reader.h"

namespace vintrel {

// The within-sample nearest-neighbour step, the hot loop of an estimate: for
// every row i in [begin, end) and every j with i < j < sample.size():
// entry = float(sqrt(squared(series i, series j))), and nn[i], nn[j] each take
// the entry when it is smaller (strictly). `squared(a, b)` returns the full
// squared distance of two series as a double, as a direct kernel of the
// kernel table computes it (the blocked bound decides for those). nn holds one minimum per series
// of `sample`, +infinity where none is known yet. Results of disjoint row
// ranges combine by taking the smaller value per position. With `ids` (the
// series' global indices, ascending: an array of them, or of records whose
// `index` they are), the pairs whose indices are less than `zone` apart are
// skipped: in window mode, trivial matches.
inline GlobalIndex indexAt(const GlobalIndex* ids, std::size_t k) { return ids[k]; }
inline GlobalIndex indexAt(const ind_nndist* ids, std::size_t k) { return ids[k].index; }
template <class SquaredDistance, class Ids = const GlobalIndex*>
void lowerSampleNNDists(const PageContainer& sample, std::size_t begin, std::size_t end, SquaredDistance&& squared,
                        std::vector<float>& nn, Ids ids = nullptr, GlobalIndex zone = 1) {
  constexpr std::size_t kRows = 16;      // rows of a task
  constexpr std::size_t kColumns = 256;  // series compared with them at once
  const std::size_t n = sample.size();
  if (end <= begin || n == 0) return;
  const std::int64_t width = sample.width();
  const BlockedBound bound(width);
  const std::vector<const float*> series = rowsOf(sample.series(0), n, width);
  std::vector<SeriesNorm> norms(n);
  for (std::size_t k = 0; k < n; ++k) norms[k] = bound.norm(series[k]);
  const BlockDotKernel dots = activeKernels().blockDots;
  const auto tasks = static_cast<std::int64_t>((end - begin + kRows - 1) / kRows);
  // Rows are spread over the threads, each lowering minima of its own; a
  // minimum of floats is the same in any order, so combining them gives the
  // one-thread result. A pair that the blocked bound places beyond both
  // minima (squared: a float's square is exact in double) could lower
  // neither, and is not compared.
#pragma omp parallel
  {
    std::vector<float> local(nn);
    std::vector<float> products;
#pragma omp for schedule(dynamic, 1) nowait
    for (std::int64_t t = 0; t < tasks; ++t) {
      const std::size_t i0 = begin + static_cast<std::size_t>(t) * kRows;
      const std::size_t i1 = std::min(end, i0 + kRows);
      std::size_t firsts[kRows];  // each row's first partner
      for (std::size_t i = i0; i < i1; ++i) {
        if (ids == nullptr) {
          firsts[i - i0] = i + 1;
          continue;
        }
        // The first partner at least `zone` past series i.
        const GlobalIndex from = indexAt(ids, i) + zone;
        std::size_t lo = i + 1;
        std::size_t hi = n;
        while (lo < hi) {
          const std::size_t mid = lo + (hi - lo) / 2;
          if (indexAt(ids, mid) < from) {
            lo = mid + 1;
          } else {
            hi = mid;
          }
        }
        firsts[i - i0] = lo;
      }
      for (std::size_t j0 = i0 + 1; j0 < n; j0 += kColumns) {
        const std::size_t j1 = std::min(n, j0 + kColumns);
        products.resize((i1 - i0) * (j1 - j0));
        dots(series.data() + i0, i1 - i0, series.data() + j0, j1 - j0, width, products.data());
        for (std::size_t i = i0; i < i1; ++i) {
          const float* row = products.data() + (i - i0) * (j1 - j0);
          float rowBest = local[i];
          for (std::size_t j = std::max(j0, firsts[i - i0]); j < j1; ++j) {
            const double limit = static_cast<double>(std::max(rowBest, local[j]));
            if (bound.farther(row[j - j0], norms[j], norms[i], limit * limit)) continue;
            const float entry = static_cast<float>(std::sqrt(squared(series[i], series[j])));
            if (entry < rowBest) rowBest = entry;
            if (entry < local[j]) local[j] = entry;
          }
          local[i] = rowBest;
        }
      }
    }
#pragma omp critical(vintrel_sample_nn)
    for (std::size_t k = 0; k < n; ++k) {
      if (local[k] < nn[k]) nn[k] = local[k];
    }
  }
}

// The report lines of an estimate: one line per entry of `smplInds`, from the last to the first: the global
// index as an exact integer, one blank, the nearest-neighbour distance (float,
// six significant digits).
void writeNNDists(ReportLines& out, const std::vector<ind_nndist>& smplInds);

// The two lines of the run log:
//   "Time to compute threshold = <seconds>sec."
//   "THRESHOLD = <threshold>"
void writeThresholdReport(ReportLines& out, double seconds, float threshold);

// Selection sort of `smplInds` ascending by nndist, moving the series of
// `sampleDB` along so that entry j of both stays paired. For each position i:
// the first entry from i on with the smallest distance (strictly below every
// earlier one, starting from +infinity) is exchanged with entry i. Entries at
// +infinity are never picked and end up behind all others. Equal distances
// need not keep their order: (7, 2, 7, 2) becomes (2, 2, 7, 7) with the 2 from
// position 1 first and the 7 from position 2 third. Requires sampleDB to hold
// smplInds.size() series.
void selectionSortByNNDist(std::vector<ind_nndist>& smplInds, PageContainer& sampleDB);

// What a -t 0 estimate is asked.
struct ThresholdConfig {
  const char* folder = nullptr;             // the -f text, borrowed, ending in '/'
  const char* sText = nullptr;              // the -s text, borrowed, not used
  double dbSize = 0;                        // -n
  double sampleSize = 0;                    // -z
  int numPages = 1;                         // -p
  int distType = 0;                         // the distance kernel (kernels/kernels.h distance): 0, the only one
  double numDiscords = 0;                   // -d, not used
  std::optional<std::uint64_t> seed;        // seeds the sample; none: the calendar time in seconds
  std::int64_t maxMemory = kNoMemoryBound;  // bytes the sample may hold (checkSampleBound)
  // Window mode: the sample is drawn from the windows of this recording, -n
  // counting windows; a drawn window that holds a missing value is left out
  // (a hint says how many), no sampled window is the neighbour of one in its
  // exclusion zone, and the lines of "Output_thresholdestimator1.txt" add
  // the window's start.
  WindowMode window;
  PassListener* listener = nullptr;     // told of the sample pass, may be null
  const MemoryPages* memory = nullptr;  // the database in memory instead of page files, borrowed
};

class ThresholdEstimator {
 public:
  // Keeps the settings of the run. REQUIRES: whole sizes with 2 <=
  // sampleSize <= dbSize <= 2^53 (the driver's checkSampleSizes). Console
  // lines, hints and report lines go to `console`.
  ThresholdEstimator(const ThresholdConfig& config, Console& console, Ranks& ranks = oneProcessRanks());
  ThresholdEstimator(const ThresholdEstimator&) = delete;
  ThresholdEstimator& operator=(const ThresholdEstimator&) = delete;

  // The run: draws the sample, reads it (console lines of the sample reader),
  // computes the nearest-neighbour distances, writes both report files and
  // sets `threshold`. Throws VintrelError when a page cannot be read or is
  // malformed, when the pages hold fewer than dbSize series, when the sample
  // would pass maxMemory, or when a report file cannot be written.
  void computeThreshold();

  // Throws VintrelError (status 1) when a sample of sampleSize series of
  // `width` values (0: not known yet, the indices alone) passes maxMemory:
  //   "the sample of <z> series of width <w> needs <x> MiB, above
  //   --max-memory <m> MiB: choose a smaller -z" (without "of width <w>"
  //   while the width is not known).
  void checkSampleBound(std::int64_t width) const;

  // The estimate: 0 until computeThreshold has run.
  float threshold() const { return threshold_; }
  // The sampled series' nearest-neighbour distances, largest first, as in
  // "Output_thresholdestimator1.txt", and their indices; empty until
  // computeThreshold has run.
  const std::vector<float>& sampledDistances() const { return sampledNNDists; }
  const std::vector<GlobalIndex>& sampledIndices() const { return sampledIds; }
  // Window mode: the recording's windows that hold a missing value (none
  // is drawn), once computeThreshold has run; 0 otherwise.
  GlobalIndex windowsSkipped() const { return windowsSkipped_; }

 private:
  float threshold_ = 0;
  GlobalIndex windowsSkipped_ = 0;
  std::vector<float> sampledNNDists;
  std::vector<GlobalIndex> sampledIds;
  // The settings as given to the constructor.
  const char* folder;
  const char* sText;
  double sampleSize;
  double dbSize;
  int numPages;
  int distType;  // the distance kernel (kernels/kernels.h distance): 0
  double numDiscords;
  std::int64_t maxMemory;
  Console& console;
  PassListener* listener;
  WindowMode window;

  // Fills `drawn` with sampleSize distinct indices below dbSize, ascending.
  void extractSampleIndices();
  // Reads the sampled series of pages 0 .. numPages-1 into sampleDB, with the
  // console lines of buildSampleFromPages; checks that the pages hold at least
  // dbSize series and sets `width`. Then smplInds holds an entry per series
  // (distance +infinity) and `drawn` is released.
  void buildSample();
  // buildSample in window mode: the windows drawn, out of the recording's
  // blocks; checks that the recording holds at least dbSize windows. The
  // entries of smplInds are those of the windows read.
  void buildWindowSample();
  // Each sampled series' nearest-neighbour distance within the sample into
  // rowMinima (the smallest off-diagonal entry of its row of distances).
  void computeSampleDists();
  // The distance of every smplInds entry from rowMinima.
  void computeNNDists();
  // smplInds and sampleDB ascending by nearest-neighbour distance.
  void sortByNNDist();
  // Frees the sample and rewinds the reader for another repetition.
  void releaseSample();

  double distance(const float* a, const float* b, bool earlyAbandon, double bound) const {
    return vintrel::distance(distType, a, b, width, earlyAbandon, bound);
  }

  std::optional<std::uint64_t> seed;
  Ranks& ranks;
  std::vector<GlobalIndex> drawn;    // the indices drawn, ascending, until the sample is read
  std::vector<ind_nndist> smplInds;  // per series of sampleDB: its index and distance (no neighbour)
  PageContainer sampleDB;
  std::vector<float> rowMinima;
  SampleScan scan;  // position and linecounter of the sample reader
  std::int64_t width = 0;
  std::string strdir;
  ReportLines reportOut;
  ReportLines nnDistsOut;
};

}  // namespace vintrel
