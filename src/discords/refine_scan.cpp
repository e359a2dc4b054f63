/*
 * Packs a range of elements into neighbour queries, scans one page for all of them in a single
 * call, and copies the answers back into the caller's arrays.
 */
#include "discords/refine_scan.h"

#include "distance/page_neighbour_scan.h"

namespace vintrel {

void refineElements(int distType, const PageContainer& elements, const std::vector<GlobalIndex>& elementIndices,
                    std::size_t first, std::size_t last, const PageContainer& page, GlobalIndex offset, double r2,
                    std::vector<double>& nnDists, std::vector<GlobalIndex>& nnIndices,
                    std::vector<std::int64_t>& removedBy) {
  // The sizes are unsigned, so an empty or reversed range is caught before the subtraction could
  // wrap.
  std::vector<NeighbourQuery> queries(last > first ? last - first : 0);
  for (std::size_t p = first; p < last; ++p) {
    NeighbourQuery& query = queries[p - first];
    query.series = elements.series(p);
    query.self = elementIndices[p];
    query.best = Neighbour{nnDists[p], nnIndices[p]};
  }
  scanQueriesOnPage(distType, queries, page, offset, 0, page.size(), r2);
  for (std::size_t p = first; p < last; ++p) {
    // Query p - first belongs to element p, as in the loop above.
    const NeighbourQuery& query = queries[p - first];
    removedBy[p] = query.removedAt;
    if (removedBy[p] < 0) {
      nnDists[p] = query.best.dist;
      nnIndices[p] = query.best.index;
    }
  }
}

}  // namespace vintrel
