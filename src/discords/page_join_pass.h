// One page of the first pass, run by several threads with the result of one.
//
// The threads take the series of the page in order, a few at a time, and
// compare each with everything that may be an element when its turn comes:
// the elements alive when the thread last looked at the memory, and the
// series of the page after that point, whose fate was not known yet (most of
// these comparisons the sum bound settles from the series' sums alone). The
// series are then applied strictly in page order by one thread, the leader,
// as one series after the other would be: a series removes those of its
// hits that are still elements and joins when it removed none. With few
// threads the leader compares series too while the next ones are not done.
// Removals are final and a series is applied only after every earlier one,
// so whatever a thread skips as removed was removed before the series' turn;
// the memory after the page and its figure are those of the one-thread run
// at any thread count.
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
// series joins, in page order, from one thread at a time; what it throws
// stops the pass and is rethrown here once every thread has stopped. Reads
// `elements` and `page` only; both keep their width.
PageJoinResult joinPage(const PageContainer& elements, const PageContainer& page, int distType, double r2,
                        int threads, const std::function<void(std::size_t alive)>& onJoin);

}  // namespace vintrel
