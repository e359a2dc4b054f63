// Nearest-neighbour scan of one series over a range of a loaded page.
//
// Phase 2 of the discord search and the listed-series search both lower a
// series' best neighbour page by page; this is that step, written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/cancel.h"
#include "base/types.h"
#include "kernels/segment_bound.h"
#include "pages/page_container.h"
#include "pages/page_numbering.h"

namespace vintrel {

// Compares `query`, the values of series nearest.index, with series begin ..
// end-1 of `page`, in order; series i has global index numbering.at(i), and
// those that the exclusion zone of nearest.index holds (numbering.excluded;
// at least the series itself) are skipped. `nearest` holds the squared
// distance and the neighbour found so far; each comparison abandons early
// against nearest.distance. When a distance is below `removeBelow` (strictly)
// the scan stops and returns that series' position on the page; otherwise a
// distance below nearest.distance (strictly) becomes the new nearest, so
// among equal distances the earlier series stays. Returns -1 when no distance
// was below `removeBelow`. Uses page.width() values of each series.
// Requires nearest.distance >= removeBelow. The one-series reference of the
// page scans below, which tests compare with.
std::int64_t scanForNeighbour(const float* query, const PageContainer& page, const PageNumbering& numbering,
                              std::size_t begin, std::size_t end, double removeBelow, ind_nndist& nearest);

// The nearest-neighbour step of many series over one loaded page, spread over the run's threads.
// One series of such a scan: its values (borrowed); its own global index
// (never its own neighbour) with the squared distance and the neighbour
// found so far; and, after the scan, the page position of the first series
// strictly below the removal bound (-1 when there was none).
struct NeighbourQuery {
  const float* series = nullptr;
  ind_nndist nearest{kNoIndex};
  std::int64_t removedAt = -1;
};

// For each query: removedAt and nearest become what scanForNeighbour(
// query.series, page, numbering, begin, end, removeBelow, nearest) gives: the
// first series (by page position) strictly below removeBelow, with nearest's
// distance and neighbour then left unspecified; else the smallest distance,
// the earlier neighbour kept on ties. Requires every query's
// nearest.distance >= removeBelow (an element
// with a closer neighbour is gone already) and begin <= end <= page.size().
// The queries are taken in groups and, when there are few groups for the
// threads, the range is cut into parts scanned apart and combined in page
// order. Each group meets the page block by block: the segment bound tells
// apart the pairs certainly farther than a query's best, which could change
// nothing, and the direct kernel settles the rest (segment_bound.h).
// `means`, when given, are the segment means of the page's series (as
// measurePage gives them), taken instead of measuring the page again;
// otherwise they are measured into `scratch`, which a caller scanning page
// after page keeps so that no page asks for fresh memory (null: columns of
// the call's own). Looks at `cancel` every block of series and throws
// SearchCancelled once it is raised, the queries then left unspecified.
// `counts`, when given, gets added the pairs the segment bound was asked
// about and those of them the direct kernel compared.
struct ScanCounts {
  std::uint64_t pairs = 0;
  std::uint64_t compared = 0;
};
void scanQueriesOnPage(std::vector<NeighbourQuery>& queries, const PageContainer& page, const PageNumbering& numbering,
                       std::size_t begin, std::size_t end, double removeBelow, const SegmentColumns* means = nullptr,
                       CancelFlag cancel = {}, SegmentColumns* scratch = nullptr, ScanCounts* counts = nullptr);

// Appends to `out`, ascending, the positions j in [from, to) of the series
// that the segment bound does not place above bounds[q] for some query q:
// `columns` holds the means of the page's series (measurePage), `queries` the
// queries' values, `width` each. No other series of the range can change a
// scanQueriesOnPage whose bests are at most these bounds and whose
// removeBelow is at most each of them: each is farther from every query than
// its bound. REQUIRES: from <= to <= columns.size().
void seriesWithinBounds(const std::vector<const float*>& queries, const std::vector<double>& bounds,
                        const SegmentColumns& columns, std::int64_t width, std::size_t from, std::size_t to,
                        std::vector<std::uint32_t>& out);

}  // namespace vintrel
