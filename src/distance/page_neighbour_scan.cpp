#include "distance/page_neighbour_scan.h"

#include <algorithm>
#include <cstddef>

#include "store/parallel.h"

namespace vintrel {

namespace {

// Each query scans the whole page on one thread.
void scanByQuery(int distType, std::vector<NeighbourQuery>& queries, const PageContainer& page, GlobalIndex offset,
                 std::size_t begin, std::size_t end, double removeBelow) {
  const auto n = static_cast<std::int64_t>(queries.size());
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t q = 0; q < n; ++q) {
    NeighbourQuery& query = queries[static_cast<std::size_t>(q)];
    query.removedAt =
        scanForNeighbour(distType, query.series, query.self, page, offset, begin, end, removeBelow, query.best);
  }
}

// The page is cut into `parts` ranges; every (query, range) pair is scanned
// from the query's best at page start, and the ranges are then combined in
// page order. A distance below removeBelow is exact under any bound not below
// removeBelow, so the first range that removes holds the first removing
// series; a range's best is the exact minimum of its range (abandoned
// distances lie above it), and taking a later range's best only when strictly
// smaller keeps the smaller global index on ties.
void scanByRange(int distType, std::vector<NeighbourQuery>& queries, const PageContainer& page, GlobalIndex offset,
                 std::size_t begin, std::size_t end, double removeBelow, std::size_t parts) {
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
    removals[task] = scanForNeighbour(distType, query.series, query.self, page, offset,
                                      begin + size * part / parts, begin + size * (part + 1) / parts, removeBelow,
                                      best);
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
                       GlobalIndex offset, std::size_t begin, std::size_t end, double removeBelow) {
  const auto threads = static_cast<std::size_t>(threadCount());
  // Ranges of fewer series than this cost more to combine than they save.
  constexpr std::size_t kMinRange = 256;
  const std::size_t parts = std::min(threads * 4, (end - begin) / kMinRange);
  if (threads <= 1 || queries.size() >= threads * 4 || parts <= 1) {
    scanByQuery(distType, queries, page, offset, begin, end, removeBelow);
  } else {
    scanByRange(distType, queries, page, offset, begin, end, removeBelow, parts);
  }
}

}  // namespace vintrel
