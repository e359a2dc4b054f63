// Types shared by every subsystem.
#pragma once

#include <cstdint>
#include <limits>

namespace vintrel {

// Position of a series in the whole database: the number of series on all
// earlier pages plus its 0-based position on its own page. 64-bit, so a
// database may hold more than 2^31 series.
using GlobalIndex = std::int64_t;

// A global index that names no series (a neighbour not found).
inline constexpr GlobalIndex kNoIndex = -1;

// A series (or window) and its nearest neighbour: its global index, the
// distance to that neighbour and the neighbour's global index. Every layer
// holds the triple in this one record: while a search runs the distance is
// the smallest squared distance found so far (+infinity and kNoIndex: none
// yet), in results the Euclidean distance; each holder says which. The
// sample of -t 0 knows no neighbour and leaves it kNoIndex.
struct ind_nndist {
  GlobalIndex index = 0;
  double distance = std::numeric_limits<double>::infinity();
  GlobalIndex neighbour = kNoIndex;
};

}  // namespace vintrel
