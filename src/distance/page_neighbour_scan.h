// The nearest-neighbour step of many series over one loaded page, spread
// over the run's threads.
//
// Phase 2 of the discord search and the listed-series search both give each
// of their series its scanForNeighbour step on every page. The result of each
// series is exactly that of one scan of the whole page in order, whatever the
// thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "distance/neighbour_scan.h"
#include "store/page_container.h"
#include "base/types.h"

namespace vintrel {

// One series of such a scan: its values (borrowed), its own global index
// (never its own neighbour), its best neighbour so far, and, after the scan,
// the page position of the first series strictly below the removal bound (-1
// when there was none).
struct NeighbourQuery {
  const float* series = nullptr;
  GlobalIndex self = kNoIndex;
  Neighbour best;
  std::int64_t removedAt = -1;
};

// For each query: removedAt and best become what scanForNeighbour(distType,
// query.series, query.self, page, offset, begin, end, removeBelow, best)
// gives: the first series (by page position) strictly below removeBelow, with
// best then left unspecified; else the smallest distance, the earlier best
// kept on ties. Requires every query's best.dist >= removeBelow (an element
// with a closer neighbour is gone already) and begin <= end <= page.size().
// With many queries each thread takes whole queries; with few, the range is
// cut into parts scanned apart and combined in page order. With many queries
// the series' sums are taken first, and the sum bound spares the comparisons
// that could change nothing.
void scanQueriesOnPage(int distType, std::vector<NeighbourQuery>& queries, const PageContainer& page,
                       GlobalIndex offset, std::size_t begin, std::size_t end, double removeBelow);

}  // namespace vintrel
