#include "distance/neighbour_scan.h"

#include <algorithm>
#include <cstddef>

#include "base/threads.h"
#include "distance/distance.h"

namespace vintrel {

namespace {

// Queries from which on the page's sums are worth computing: for fewer,
// comparing every series costs less than summing the page.
constexpr std::size_t kMinQueriesForSums = 16;

// The sum bound of a page scan: the page's sums and each query's, which
// point into this object, so it stays where it is built.
struct PageSums {
  explicit PageSums(std::int64_t width) : bound(width), page(pageSumColumns()) {}
  PageSums(const PageSums&) = delete;
  PageSums& operator=(const PageSums&) = delete;

  SumBound bound;
  SumColumns& page;               // by page position; filled only when worth computing
  std::vector<ScanSums> queries;  // one per query; empty likewise
};

// Fills `sums` for the series begin .. end-1 of `page` and for every query,
// when there are enough queries for it to pay.
void sumPage(const std::vector<NeighbourQuery>& queries, const PageContainer& page, std::size_t begin, std::size_t end,
             PageSums& sums) {
  if (queries.size() < kMinQueriesForSums) return;
  sums.page.resize(page.size());
  const auto first = static_cast<std::int64_t>(begin);
  const auto last = static_cast<std::int64_t>(end);
#pragma omp parallel for schedule(static)
  for (std::int64_t i = first; i < last; ++i) {
    const auto k = static_cast<std::size_t>(i);
    sums.page.set(k, seriesSums(page.series(k), page.width()));
  }
  sums.queries.resize(queries.size());
  for (std::size_t q = 0; q < queries.size(); ++q) {
    sums.queries[q] = ScanSums{&sums.bound, seriesSums(queries[q].series, page.width()), &sums.page};
  }
}

const ScanSums* sumsOf(const PageSums& sums, std::size_t q) {
  return sums.queries.empty() ? nullptr : &sums.queries[q];
}

// Each query scans the whole page on one thread.
void scanByQuery(int distType, std::vector<NeighbourQuery>& queries, const PageContainer& page,
                 const PageNumbering& numbering, std::size_t begin, std::size_t end, double removeBelow,
                 const PageSums& sums) {
  const auto n = static_cast<std::int64_t>(queries.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t q = 0; q < n; ++q) {
    const auto u = static_cast<std::size_t>(q);
    NeighbourQuery& query = queries[u];
    query.removedAt = scanForNeighbour(distType, query.series, query.self, page, numbering, begin, end, removeBelow,
                                       query.best, sumsOf(sums, u));
  }
}

// The page is cut into `parts` ranges scanned apart from the query's best at
// page start, then combined in page order: the first removing range wins, and
// a later best only when strictly smaller (docs/design.md).
void scanByRange(int distType, std::vector<NeighbourQuery>& queries, const PageContainer& page,
                 const PageNumbering& numbering, std::size_t begin, std::size_t end, double removeBelow,
                 std::size_t parts, const PageSums& sums) {
  const std::size_t n = queries.size();
  const std::size_t size = end - begin;
  std::vector<Neighbour> bests(n * parts);
  std::vector<std::int64_t> removals(n * parts, -1);
  const auto tasks = static_cast<std::int64_t>(n * parts);
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t t = 0; t < tasks; ++t) {
    const auto task = static_cast<std::size_t>(t);
    const NeighbourQuery& query = queries[task / parts];
    const std::size_t part = task % parts;
    Neighbour best = query.best;
    removals[task] = scanForNeighbour(distType, query.series, query.self, page, numbering, begin + size * part / parts,
                                      begin + size * (part + 1) / parts, removeBelow, best, sumsOf(sums, task / parts));
    bests[task] = best;
  }
  for (std::size_t q = 0; q < n; ++q) {
    NeighbourQuery& query = queries[q];
    query.removedAt = -1;
    for (std::size_t part = 0; part < parts; ++part) {
      const std::size_t task = q * parts + part;
      if (removals[task] >= 0) {
        query.removedAt = removals[task];
        break;
      }
      if (bests[task].dist < query.best.dist) query.best = bests[task];
    }
  }
}

}  // namespace

void scanQueriesOnPage(int distType, std::vector<NeighbourQuery>& queries, const PageContainer& page,
                       const PageNumbering& numbering, std::size_t begin, std::size_t end, double removeBelow) {
  const auto threads = static_cast<std::size_t>(threadCount());
  // Ranges of fewer series than this cost more to combine than they save.
  constexpr std::size_t kMinRange = 256;
  const std::size_t parts = std::min(threads * 4, (end - begin) / kMinRange);
  PageSums sums(page.width());
  sumPage(queries, page, begin, end, sums);
  if (threads <= 1 || queries.size() >= threads * 4 || parts <= 1) {
    scanByQuery(distType, queries, page, numbering, begin, end, removeBelow, sums);
  } else {
    scanByRange(distType, queries, page, numbering, begin, end, removeBelow, parts, sums);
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
