// How the series of a loaded page are numbered, and which of them a series
// may not take as its neighbour.
//
// A page of a database numbers its series offset, offset + 1, ...; a block of
// windows lists its windows' indices, which skip the windows that hold a
// missing value. A series is never its own neighbour, and in window mode no
// window whose index lies within the exclusion zone of its own is either (a
// trivial match: the same stretch of the recording, shifted).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/types.h"

namespace vintrel {

struct PageNumbering {
  PageNumbering() = default;
  // A page of a database whose first series has index `offset`; not explicit,
  // so an offset stands for the numbering wherever a page is passed with one.
  PageNumbering(GlobalIndex first) : offset(first) {}  // NOLINT(google-explicit-constructor)
  PageNumbering(const GlobalIndex* windowIds, GlobalIndex zone) : ids(windowIds), exclusion(zone) {}

  GlobalIndex offset = 0;            // the index of position 0 when ids is null
  const GlobalIndex* ids = nullptr;  // else the index of each position, ascending (borrowed)
  // Indices less than this far from a series' own are not its neighbours;
  // 1: only itself.
  GlobalIndex exclusion = 1;

  GlobalIndex at(std::size_t i) const { return ids != nullptr ? ids[i] : offset + static_cast<GlobalIndex>(i); }

  // True when series `a` and `b` may not be each other's neighbour.
  bool excludes(GlobalIndex a, GlobalIndex b) const { return (a > b ? a - b : b - a) < exclusion; }

  // The positions [lo, hi) of a page of `size` series whose indices the
  // exclusion zone of index `self` holds; lo == hi when it holds none.
  void excluded(GlobalIndex self, std::size_t size, std::size_t& lo, std::size_t& hi) const {
    const GlobalIndex first = self - exclusion + 1;  // the first index inside the zone
    const GlobalIndex last = self + exclusion;       // the first index past it
    if (ids == nullptr) {
      lo = static_cast<std::size_t>(std::clamp<GlobalIndex>(first - offset, 0, static_cast<GlobalIndex>(size)));
      hi = static_cast<std::size_t>(std::clamp<GlobalIndex>(last - offset, 0, static_cast<GlobalIndex>(size)));
    } else {
      lo = static_cast<std::size_t>(std::lower_bound(ids, ids + size, first) - ids);
      hi = static_cast<std::size_t>(std::lower_bound(ids, ids + size, last) - ids);
    }
    if (hi < lo) hi = lo;
  }
};

}  // namespace vintrel
