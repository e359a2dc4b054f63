#include "distance/neighbour_scan.h"

#include "distance/distance.h"

namespace vintrel {

std::int64_t scanForNeighbour(int distType, const float* query, GlobalIndex self, const PageContainer& page,
                              GlobalIndex offset, std::size_t begin, std::size_t end, double removeBelow,
                              Neighbour& best, const ScanSums* sums) {
  const std::int64_t width = page.width();
  for (std::size_t i = begin; i < end; ++i) {
    const GlobalIndex g = offset + static_cast<GlobalIndex>(i);
    if (g == self) continue;
    if (sums != nullptr && sums->bound->farther(sums->query, sums->page->at(i), best.dist)) continue;
    const double d = distance(distType, page.series(i), query, width, true, best.dist);
    if (d < removeBelow) return static_cast<std::int64_t>(i);
    if (d < best.dist) {
      best.dist = d;
      best.index = g;
    }
  }
  return -1;
}

}  // namespace vintrel
