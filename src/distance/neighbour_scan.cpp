#include "distance/neighbour_scan.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>

#include "base/threads.h"
#include "distance/segment_measure.h"
#include "kernels/kernels.h"

namespace vintrel {

namespace {

// Queries of a group and page series of a block, compared at once.
constexpr std::size_t kGroup = 16;
constexpr std::size_t kFirstBlock = 32;
constexpr std::size_t kBlock = 256;
// Below these a step runs on the calling thread alone: waking threads that
// wait passively costs about a tenth of a millisecond.
constexpr std::size_t kMinParallelMeans = 2048;                   // series to measure
constexpr std::size_t kMinParallelPairs = std::size_t{1} << 13;   // query-series pairs to scan
constexpr std::size_t kMinParallelBounds = std::size_t{1} << 17;  // pairs the segment bound tells apart

// What a page scan knows of every series besides its values: the segment
// means of the page's series and of the queries, and their margins.
struct PageFacts {
  PageFacts(const std::vector<NeighbourQuery>& queries, const PageContainer& page, std::size_t begin, std::size_t end,
            const SegmentColumns* known, SegmentColumns* scratch)
      : segments(page.width()),
        columns(known != nullptr ? *known
                                 : measurePage(segments, page, begin, end, end - begin >= kMinParallelMeans,
                                               scratch != nullptr ? *scratch : own)) {
    queryMeans.resize(queries.size() * kSegments);
    queryMargins.resize(queries.size());
    for (std::size_t q = 0; q < queries.size(); ++q)
      queryMargins[q] = segments.means(queries[q].series, queryMeans.data() + q * kSegments);
  }
  PageFacts(const PageFacts&) = delete;
  PageFacts& operator=(const PageFacts&) = delete;

  SegmentBound segments;
  SegmentColumns own;                // where the means are measured without a caller's scratch
  const SegmentColumns& columns;     // of the page's series, by page position
  std::vector<float> queryMeans;     // kSegments a query
  std::vector<double> queryMargins;  // by query
};

// What the parts of one query's scan tell each other while they run: a
// distance the direct kernel found for it somewhere on the page (or its best
// before the page), and the first part that removed it. A part may pass over
// every pair the segment bound places above `bound`: no such pair holds the
// query's nearest neighbour, and once a part removed the query only series
// below the removal bound matter, in the parts before that one.
struct QueryFindings {
  std::atomic<double> bound{std::numeric_limits<double>::infinity()};
  std::atomic<std::size_t> removedIn{std::numeric_limits<std::size_t>::max()};

  void lower(double d) {
    double seen = bound.load(std::memory_order_relaxed);
    while (d < seen && !bound.compare_exchange_weak(seen, d, std::memory_order_relaxed)) {
    }
  }
  void removedAt(std::size_t part, double removeBelow) {
    std::size_t seen = removedIn.load(std::memory_order_relaxed);
    while (part < seen && !removedIn.compare_exchange_weak(seen, part, std::memory_order_relaxed)) {
    }
    lower(removeBelow);
  }
};

// scanForNeighbour for queries [q0, q1) over [begin, end), block by block:
// a series whose distance to a query the segment bound places above that
// query's best (at the block's start; it only comes down) is passed over,
// as it could change nothing; every other pair is compared by the direct
// kernel, in page order. A query that an earlier part removed is left
// alone. So bests[q - q0] and removals[q - q0] end as scanForNeighbour
// leaves them wherever the combination of the parts reads them: a part's
// removal, and its best when it holds the query's nearest neighbour. Stops
// at a block once `cancel` is raised.
void scanGroup(const PageFacts& f, const std::vector<NeighbourQuery>& queries, std::size_t q0, std::size_t q1,
               const PageContainer& page, const PageNumbering& numbering, std::size_t begin, std::size_t end,
               double removeBelow, std::size_t part, QueryFindings* findings, ind_nndist* bests, std::int64_t* removals,
               CancelFlag cancel, ScanCounts& counts) {
  const std::int64_t width = page.width();
  const SegmentScanKernel nearSegments = activeKernels().nearSegments;
  std::uint32_t near[kGroup][kBlock];
  std::size_t found[kGroup];
  std::size_t excludedFrom[kGroup];  // each query's exclusion zone on the page: [from, to)
  std::size_t excludedTo[kGroup];
  for (std::size_t q = q0; q < q1; ++q)
    numbering.excluded(queries[q].nearest.index, page.size(), excludedFrom[q - q0], excludedTo[q - q0]);
  // Blocks grow from kFirstBlock to kBlock: an element with a neighbour in
  // range often finds it early. The survivors of every query of the group
  // are found, and fetched, before the first is compared.
  std::size_t from = begin;
  for (std::size_t size = kFirstBlock; from < end; from += size, size = std::min(kBlock, 2 * size)) {
    if (cancel.raised()) return;  // the caller throws once the threads are done
    const std::size_t to = std::min(end, from + size);
    for (std::size_t q = q0; q < q1; ++q) {
      const std::size_t c = q - q0;
      found[c] = 0;
      if (removals[c] >= 0 || findings[q].removedIn.load(std::memory_order_relaxed) < part) continue;
      const double bound = std::min(bests[c].distance, findings[q].bound.load(std::memory_order_relaxed));
      const float limit = f.segments.limit(bound, f.queryMargins[q] + f.columns.margin);
      found[c] = nearSegments(f.queryMeans.data() + q * kSegments, f.columns, from, to, limit, near[c]);
      counts.pairs += to - from;
      for (std::size_t n = 0; n < found[c]; ++n) fetchSeries(page.series(from + near[c][n]), width);
    }
    for (std::size_t q = q0; q < q1; ++q) {
      const std::size_t c = q - q0;
      const NeighbourQuery& query = queries[q];
      ind_nndist& best = bests[c];
      const double before = best.distance;
      for (std::size_t n = 0; n < found[c]; ++n) {
        const std::size_t i = from + near[c][n];
        if (i >= excludedFrom[c] && i < excludedTo[c]) continue;
        const double d = distance(page.series(i), query.series, width, true, best.distance);
        ++counts.compared;
        if (d < removeBelow) {
          removals[c] = static_cast<std::int64_t>(i);
          findings[q].removedAt(part, removeBelow);
          break;
        }
        if (d < best.distance) {
          best.distance = d;
          best.neighbour = numbering.at(i);
        }
      }
      if (removals[c] < 0 && best.distance < before) findings[q].lower(best.distance);
    }
  }
}

}  // namespace

// The queries in groups and the range in `parts` ranges; every (group,
// range) pair is a task, scanned from the queries' bests at page start, and
// the ranges are then combined in page order. A distance below removeBelow
// is exact under any bound not below removeBelow, so the first range that
// removes holds the first removing series; a range holding the query's
// nearest neighbour ends with the exact minimum of its range (abandoned and
// passed-over distances lie above it), any other with a larger distance or
// none, and taking a later range's best only when strictly smaller keeps
// the smaller global index on ties.
void scanQueriesOnPage(std::vector<NeighbourQuery>& queries, const PageContainer& page, const PageNumbering& numbering,
                       std::size_t begin, std::size_t end, double removeBelow, const SegmentColumns* means,
                       CancelFlag cancel, SegmentColumns* scratch, ScanCounts* counts) {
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
  const PageFacts f(queries, page, begin, end, means, scratch);
  const std::size_t size = end - begin;
  std::vector<ind_nndist> bests(count * parts);
  std::vector<std::int64_t> removals(count * parts, -1);
  std::vector<QueryFindings> findings(count);
  for (std::size_t q = 0; q < count; ++q)
    findings[q].bound.store(queries[q].nearest.distance, std::memory_order_relaxed);
  const auto tasks = static_cast<std::int64_t>(groups * parts);
  std::atomic<std::uint64_t> pairs{0};
  std::atomic<std::uint64_t> compared{0};
#pragma omp parallel for schedule(dynamic, 1) if (tasks > 1 && count * size >= kMinParallelPairs)
  for (std::int64_t t = 0; t < tasks; ++t) {
    const auto task = static_cast<std::size_t>(t);
    const std::size_t part = task % parts;
    const std::size_t q0 = task / parts * kGroup;
    const std::size_t q1 = std::min(count, q0 + kGroup);
    ind_nndist* b = bests.data() + part * count + q0;
    std::int64_t* r = removals.data() + part * count + q0;
    for (std::size_t q = q0; q < q1; ++q) b[q - q0] = queries[q].nearest;
    ScanCounts mine;
    scanGroup(f, queries, q0, q1, page, numbering, begin + size * part / parts, begin + size * (part + 1) / parts,
              removeBelow, part, findings.data(), b, r, cancel, mine);
    pairs.fetch_add(mine.pairs, std::memory_order_relaxed);
    compared.fetch_add(mine.compared, std::memory_order_relaxed);
  }
  if (counts != nullptr) {
    counts->pairs += pairs.load();
    counts->compared += compared.load();
  }
  cancel.check();
  for (std::size_t q = 0; q < count; ++q) {
    NeighbourQuery& query = queries[q];
    query.removedAt = -1;
    for (std::size_t part = 0; part < parts; ++part) {
      const std::size_t at = part * count + q;
      if (removals[at] >= 0) {
        query.removedAt = removals[at];
        break;
      }
      if (bests[at].distance < query.nearest.distance) query.nearest = bests[at];
    }
  }
}

std::int64_t scanForNeighbour(const float* query, const PageContainer& page, const PageNumbering& numbering,
                              std::size_t begin, std::size_t end, double removeBelow, ind_nndist& nearest) {
  const std::int64_t width = page.width();
  // The series before the exclusion zone of the query, then those after it.
  std::size_t lo = 0;
  std::size_t hi = 0;
  numbering.excluded(nearest.index, page.size(), lo, hi);
  const std::size_t ranges[2][2] = {{begin, std::min(end, lo)}, {std::max(begin, hi), end}};
  for (const auto& range : ranges) {
    for (std::size_t i = range[0]; i < range[1]; ++i) {
      const double d = distance(page.series(i), query, width, true, nearest.distance);
      if (d < removeBelow) return static_cast<std::int64_t>(i);
      if (d < nearest.distance) {
        nearest.distance = d;
        nearest.neighbour = numbering.at(i);
      }
    }
  }
  return -1;
}

void seriesWithinBounds(const std::vector<const float*>& queries, const std::vector<double>& bounds,
                        const SegmentColumns& columns, std::int64_t width, std::size_t from, std::size_t to,
                        std::vector<std::uint32_t>& out) {
  if (from >= to || queries.empty()) return;
  const SegmentBound segments(width);
  const SegmentScanKernel nearSegments = activeKernels().nearSegments;
  std::vector<float> means(queries.size() * kSegments);
  std::vector<float> limits(queries.size());
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const double margin = segments.means(queries[q], means.data() + q * kSegments);
    limits[q] = segments.limit(bounds[q], margin + columns.margin);
  }
  const std::size_t blocks = (to - from + kBlock - 1) / kBlock;
  std::vector<std::vector<std::uint32_t>> found(blocks);
#pragma omp parallel for schedule(dynamic, 1) if (blocks > 1 && queries.size() * (to - from) >= kMinParallelBounds)
  for (std::int64_t b = 0; b < static_cast<std::int64_t>(blocks); ++b) {
    const auto block = static_cast<std::size_t>(b);
    const std::size_t first = from + block * kBlock;
    const std::size_t last = std::min(to, first + kBlock);
    bool needed[kBlock] = {};
    std::uint32_t near[kBlock];
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const std::size_t n = nearSegments(means.data() + q * kSegments, columns, first, last, limits[q], near);
      for (std::size_t i = 0; i < n; ++i) needed[near[i]] = true;
    }
    for (std::size_t i = 0; i < last - first; ++i) {
      if (needed[i]) found[block].push_back(static_cast<std::uint32_t>(first + i));
    }
  }
  for (const auto& mine : found) out.insert(out.end(), mine.begin(), mine.end());
}

}  // namespace vintrel
