// The inner loop of the second pass: elements against one loaded page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/page_container.h"
#include "base/types.h"

namespace vintrel {

// For each element p in [first, last) of `elements` (global index
// elementIndices[p]), scans series 0 .. page.size()-1 of `page` (series i has
// global index offset + i; the element itself is skipped) with
// scanForNeighbour. When a series lies strictly below r2, removedBy[p] is set
// to that series' position on the page and the element's neighbour is left as
// it was; otherwise removedBy[p] is -1 and nnDists[p] / nnIndices[p] hold the
// nearest series so far (ties keep the smaller global index). Each element's
// result depends on nothing but its own entries, so ranges are independent.
// The work is spread over the run's threads (page_neighbour_scan.h); the
// results are those of the one-thread scan. Requires nnDists[p] >= r2.
// Requires every vector to hold at least `last` entries.
void refineElements(int distType, const PageContainer& elements, const std::vector<GlobalIndex>& elementIndices,
                    std::size_t first, std::size_t last, const PageContainer& page, GlobalIndex offset, double r2,
                    std::vector<double>& nnDists, std::vector<GlobalIndex>& nnIndices,
                    std::vector<std::int64_t>& removedBy);

}  // namespace vintrel
