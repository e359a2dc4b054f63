#include "discords/refine_scan.h"

#include "distance/neighbour_scan.h"

namespace vintrel {

void refineElements(int distType, const PageContainer& elements, const std::vector<GlobalIndex>& elementIndices,
                    std::size_t first, std::size_t last, const PageContainer& page, GlobalIndex offset, double r2,
                    std::vector<double>& nnDists, std::vector<GlobalIndex>& nnIndices,
                    std::vector<std::int64_t>& removedBy) {
  for (std::size_t p = first; p < last; ++p) {
    Neighbour best{nnDists[p], nnIndices[p]};
    removedBy[p] = scanForNeighbour(distType, elements.series(p), elementIndices[p], page, offset, 0, page.size(),
                                    r2, best);
    if (removedBy[p] < 0) {
      nnDists[p] = best.dist;
      nnIndices[p] = best.index;
    }
  }
}

}  // namespace vintrel
