// The inner loop of building the candidate memory one series after the
// other: a series against the elements alive at its turn.
#pragma once

#include <cstddef>
#include <vector>

#include "distance/sum_bound.h"

namespace vintrel {

// An element to compare with: its values, their sums and the id its hit is
// reported by.
struct MemberRef {
  const float* values;
  SeriesSums sums;
  std::size_t id;
};

// Calls hit(id) for every member of `members` whose squared distance to
// `series` (with sums `sums`), abandoned early against r2, is strictly below
// r2 (`series` first, the member second). `distance(a, b, bound)` is the
// caller's comparison; it is not called for the members that `bound` tells
// apart from their sums. Reads only.
template <class Distance, class Hit>
void collectMembersInRange(const float* series, const SeriesSums& sums, const std::vector<MemberRef>& members,
                           const SumBound& bound, double r2, Distance&& distance, Hit&& hit) {
  for (const MemberRef& m : members) {
    if (bound.farther(sums, m.sums, r2)) continue;
    if (distance(series, m.values, r2) < r2) hit(m.id);
  }
}

}  // namespace vintrel
