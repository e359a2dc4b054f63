#include "distance/neighbour_scan.h"

#include <algorithm>
#include <cstddef>

#include "base/threads.h"
#include "distance/blocked_distance.h"
#include "distance/distance.h"

namespace vintrel {

namespace {

// Queries from which on the page's sums are worth computing: for fewer,
// comparing every series costs less than summing the page.
constexpr std::size_t kMinQueriesForSums = 16;
// Queries of a group and page series of a block, compared at once.
constexpr std::size_t kGroup = 16;
constexpr std::size_t kFirstBlock = 32;
constexpr std::size_t kBlock = 256;

// What a page scan knows of every series besides its values: the norms and
// row pointers of the page and of the queries for the blocked products, and
// their sums when there are enough queries for the sum bound to pay.
struct PageFacts {
  explicit PageFacts(std::int64_t width) : blocked(width), sumBound(width), pageSums(pageSumColumns()) {}
  PageFacts(const PageFacts&) = delete;
  PageFacts& operator=(const PageFacts&) = delete;

  BlockedBound blocked;
  std::vector<const float*> rows;      // by page position
  std::vector<SeriesNorm> norms;       // by page position
  std::vector<const float*> queries;   // by query
  std::vector<SeriesNorm> queryNorms;  // by query
  SumBound sumBound;
  SumColumns& pageSums;               // by page position; filled only when worth computing
  std::vector<SeriesSums> querySums;  // by query; empty likewise
};

void learnPage(const std::vector<NeighbourQuery>& queries, const PageContainer& page, std::size_t begin,
               std::size_t end, PageFacts& f) {
  const std::int64_t width = page.width();
  const bool sums = queries.size() >= kMinQueriesForSums;
  f.rows = rowsOf(page.series(0), page.size(), width);
  f.norms.resize(page.size());
  if (sums) f.pageSums.resize(page.size());
  const auto first = static_cast<std::int64_t>(begin);
  const auto last = static_cast<std::int64_t>(end);
#pragma omp parallel for schedule(static)
  for (std::int64_t i = first; i < last; ++i) {
    const auto k = static_cast<std::size_t>(i);
    f.norms[k] = f.blocked.norm(f.rows[k]);
    if (sums) f.pageSums.set(k, seriesSums(f.rows[k], width));
  }
  f.queries.resize(queries.size());
  f.queryNorms.resize(queries.size());
  if (sums) f.querySums.resize(queries.size());
  for (std::size_t q = 0; q < queries.size(); ++q) {
    f.queries[q] = queries[q].series;
    f.queryNorms[q] = f.blocked.norm(queries[q].series);
    if (sums) f.querySums[q] = seriesSums(queries[q].series, width);
  }
}

// scanForNeighbour for queries [q0, q1) over [begin, end), block by block:
// the dot products of the group's queries still scanning with the block's
// series come first, and a series whose distance to a query is certainly
// above that query's best (by the blocked bound, or by the sums before any
// product is made) is passed over, as it could change nothing; every other
// pair is compared by the direct kernel, in page order. So bests[q - q0]
// and removals[q - q0] end as scanForNeighbour leaves them.
void scanGroup(int distType, const PageFacts& f, const std::vector<NeighbourQuery>& queries, std::size_t q0,
               std::size_t q1, const PageContainer& page, const PageNumbering& numbering, std::size_t begin,
               std::size_t end, double removeBelow, Neighbour* bests, std::int64_t* removals) {
  const std::int64_t width = page.width();
  std::size_t from = begin;
  const BlockDotKernel dots = activeKernels().blockDots;
  const SumScanKernel sumScan = activeKernels().sumScan;
  const NearKernel nearPairs = activeKernels().nearPairs;
  thread_local std::vector<float> products;
  std::uint32_t near[kBlock];
  const float* active[kGroup];
  std::size_t which[kGroup];
  std::size_t firstCandidate[kGroup];
  std::size_t excludedFrom[kGroup];  // the query's exclusion zone on the page: [from, to)
  std::size_t excludedTo[kGroup];
  // Blocks grow from kFirstBlock to kBlock: an element with a neighbour in
  // range often finds it early, and products made past it are lost.
  for (std::size_t size = kFirstBlock; from < end; from += size, size = std::min(kBlock, 2 * size)) {
    const std::size_t to = std::min(end, from + size);
    std::size_t count = 0;
    for (std::size_t q = q0; q < q1; ++q) {
      if (removals[q - q0] >= 0) continue;
      std::size_t k = from;
      if (!f.querySums.empty()) {
        k = sumScan(f.sumBound, f.pageSums, from, to, f.querySums[q], bests[q - q0].dist);
        if (k == to) continue;
      }
      firstCandidate[count] = k;
      numbering.excluded(queries[q].self, page.size(), excludedFrom[count], excludedTo[count]);
      active[count] = f.queries[q];
      which[count++] = q;
    }
    if (count == 0) continue;
    const std::size_t nb = to - from;
    products.resize(count * nb);
    dots(active, count, f.rows.data() + from, nb, width, products.data());
    for (std::size_t c = 0; c < count; ++c) {
      const std::size_t q = which[c];
      const NeighbourQuery& query = queries[q];
      const SeriesNorm& qn = f.queryNorms[q];
      Neighbour& best = bests[q - q0];
      const float* row = products.data() + c * nb;
      const std::size_t first = firstCandidate[c];
      const std::size_t found =
          nearPairs(f.blocked, row + (first - from), f.norms.data() + first, to - first, qn, best.dist, near);
      for (std::size_t n = 0; n < found; ++n) {
        const std::size_t i = first + near[n];
        // The best may have come down since the block's filter.
        if (f.blocked.farther(row[i - from], f.norms[i], qn, best.dist)) continue;
        if (i >= excludedFrom[c] && i < excludedTo[c]) continue;
        const double d = distance(distType, page.series(i), query.series, width, true, best.dist);
        if (d < removeBelow) {
          removals[q - q0] = static_cast<std::int64_t>(i);
          break;
        }
        if (d < best.dist) {
          best.dist = d;
          best.index = numbering.at(i);
        }
      }
    }
  }
}

}  // namespace

// The queries in groups and the range in `parts` ranges; every (group,
// range) pair is a task, scanned from the queries' bests at page start, and
// the ranges are then combined in page order. A distance below removeBelow
// is exact under any bound not below removeBelow, so the first range that
// removes holds the first removing series; a range's best is the exact
// minimum of its range (abandoned and passed-over distances lie above it),
// and taking a later range's best only when strictly smaller keeps the
// smaller global index on ties.
void scanQueriesOnPage(int distType, std::vector<NeighbourQuery>& queries, const PageContainer& page,
                       const PageNumbering& numbering, std::size_t begin, std::size_t end, double removeBelow) {
  const std::size_t count = queries.size();
  if (count == 0 || begin >= end) {
    for (NeighbourQuery& query : queries) query.removedAt = -1;
    return;
  }
  const auto threads = static_cast<std::size_t>(threadCount());
  const std::size_t groups = (count + kGroup - 1) / kGroup;
  // Enough tasks for every thread to take several; ranges no shorter than a
  // block, as shorter ones cost more to combine than they save.
  const std::size_t wanted = threads <= 1 ? 1 : (threads * 4 + groups - 1) / groups;
  const std::size_t parts = std::max<std::size_t>(1, std::min(wanted, (end - begin) / kBlock));
  PageFacts f(page.width());
  learnPage(queries, page, begin, end, f);
  const std::size_t size = end - begin;
  std::vector<Neighbour> bests(count * parts);
  std::vector<std::int64_t> removals(count * parts, -1);
  const auto tasks = static_cast<std::int64_t>(groups * parts);
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t t = 0; t < tasks; ++t) {
    const auto task = static_cast<std::size_t>(t);
    const std::size_t part = task % parts;
    const std::size_t q0 = task / parts * kGroup;
    const std::size_t q1 = std::min(count, q0 + kGroup);
    Neighbour* b = bests.data() + part * count + q0;
    std::int64_t* r = removals.data() + part * count + q0;
    for (std::size_t q = q0; q < q1; ++q) b[q - q0] = queries[q].best;
    scanGroup(distType, f, queries, q0, q1, page, numbering, begin + size * part / parts,
              begin + size * (part + 1) / parts, removeBelow, b, r);
  }
  for (std::size_t q = 0; q < count; ++q) {
    NeighbourQuery& query = queries[q];
    query.removedAt = -1;
    for (std::size_t part = 0; part < parts; ++part) {
      const std::size_t at = part * count + q;
      if (removals[at] >= 0) {
        query.removedAt = removals[at];
        break;
      }
      if (bests[at].dist < query.best.dist) query.best = bests[at];
    }
  }
}

std::int64_t scanForNeighbour(int distType, const float* query, GlobalIndex self, const PageContainer& page,
                              const PageNumbering& numbering, std::size_t begin, std::size_t end, double removeBelow,
                              Neighbour& best, const ScanSums* sums) {
  const std::int64_t width = page.width();
  // The series before the exclusion zone of `self`, then those after it.
  std::size_t lo = 0;
  std::size_t hi = 0;
  numbering.excluded(self, page.size(), lo, hi);
  const std::size_t ranges[2][2] = {{begin, std::min(end, lo)}, {std::max(begin, hi), end}};
  for (const auto& range : ranges) {
    for (std::size_t i = range[0]; i < range[1]; ++i) {
      if (sums != nullptr && sums->bound->farther(sums->query, sums->page->at(i), best.dist)) continue;
      const double d = distance(distType, page.series(i), query, width, true, best.dist);
      if (d < removeBelow) return static_cast<std::int64_t>(i);
      if (d < best.dist) {
        best.dist = d;
        best.index = numbering.at(i);
      }
    }
  }
  return -1;
}

}  // namespace vintrel
