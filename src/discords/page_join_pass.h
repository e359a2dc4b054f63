// One page of the first pass, run by several threads with the result of one.
//
// In page order, a series removes every element of the memory within range
// of it and joins when it removed none. So an element, once alive, is
// removed by the first later series within its range, whatever else happens,
// and a series joins exactly when it is no alive element's first later
// series in range. The threads find these first series for every element and
// every series of a chunk of the page independently; one pass in page order
// then decides the chunk's joins and removals, as one series after the other
// would, and counts the memory at each series' turn. With one thread the
// series are compared one after the other with the elements alive at their
// turn, which makes fewer comparisons: the series that do not join are never
// compared with later ones. So are the chunks where the chunks before found
// that cheaper than the threads' scans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "store/page_container.h"

namespace vintrel {

struct PageJoinResult {
  std::vector<bool> keepElement;   // per element of the memory before the page: still an element
  std::vector<std::size_t> joined;  // positions on the page of the series that joined and stayed, ascending
  std::int64_t aliveSum = 0;        // the memory size at each series' turn, summed over the page
};

// The first-pass step of `page` against `elements`, the memory before the
// page: a series removes every element whose squared distance to it (kernel
// `distType`, abandoned early) is strictly below r2. Uses `threads` threads
// (1: the calling thread alone). Calls onJoin(elements alive) each time a
// series joins, in page order, on the calling thread, with no other thread
// running; what it throws stops the pass and leaves joinPage. Reads
// `elements` and `page` only; both keep their width.
PageJoinResult joinPage(const PageContainer& elements, const PageContainer& page, int distType, double r2,
                        int threads, const std::function<void(std::size_t alive)>& onJoin);

}  // namespace vintrel
