// The per-page figure of the second pass.
//
// The page's series walk the memory in turn, each from its first element; a
// step is taken for every element the walk reaches, skipped and removed ones
// included. Each removal adds the number of the step at which it happened
// (counted from 1 within the walk of the removing series), and the figure is
// that sum divided by the page's series count (integer division; 0 for a page
// without series).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vintrel {

// `removedBy[p]` is the page position of the series that removed element p of
// the memory as it stood when the page began, or -1 when p survived the page;
// every entry is below `seriesCount`. Returns the figure described above, in
// O(n log seriesCount) for n elements.
std::int64_t removalStepFigure(const std::vector<std::int64_t>& removedBy, std::size_t seriesCount);

}  // namespace vintrel
