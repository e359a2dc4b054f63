// The inner loops of building the candidate memory: one series against the
// elements that may be alive when its turn comes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/page_container.h"

namespace vintrel {

// Where an element or a series of the page stands during a page of the first
// pass. Only kPending changes into anything else, and only kAlive changes
// into kRemoved afterwards, so kRemoved and kRejected are final.
enum MemberState : std::uint8_t {
  kPending = 0,   // a series of the page whose turn has not come yet
  kAlive = 1,     // an element of the memory
  kRemoved = 2,   // an element some series removed
  kRejected = 3,  // a series of the page that removed elements and so did not join
};

// An element to compare with: its values and its entry in the states.
struct MemberRef {
  const float* values;
  std::size_t id;
};

// Appends to `hits` the id of every member of `members` whose state is not
// kRemoved and whose squared distance to `series`, abandoned early against
// r2, is strictly below r2 (`series` first, the member second).
// `distance(a, b, bound)` is the caller's comparison. Reads only.
template <class Distance>
void collectMembersInRange(const float* series, const std::vector<MemberRef>& members,
                           const std::vector<std::atomic<std::uint8_t>>& state, double r2, Distance&& distance,
                           std::vector<std::size_t>& hits) {
  for (const MemberRef& m : members) {
    if (state[m.id].load(std::memory_order_relaxed) == kRemoved) continue;
    if (distance(series, m.values, r2) < r2) hits.push_back(m.id);
  }
}

// Appends to `hits` the id (idBase + k) of every series k in [from, to) of
// `page` whose state (state[idBase + k]) is neither kRemoved nor kRejected
// and whose squared distance to `series`, abandoned early against r2, is
// strictly below r2. Reads only, like collectMembersInRange.
template <class Distance>
void collectUnsettledInRange(const float* series, const PageContainer& page, std::size_t from, std::size_t to,
                             std::size_t idBase, const std::vector<std::atomic<std::uint8_t>>& state, double r2,
                             Distance&& distance, std::vector<std::size_t>& hits) {
  for (std::size_t k = from; k < to; ++k) {
    const std::uint8_t s = state[idBase + k].load(std::memory_order_relaxed);
    if (s == kRemoved || s == kRejected) continue;
    if (distance(series, page.series(k), r2) < r2) hits.push_back(idBase + k);
  }
}

}  // namespace vintrel
