// Types shared by every subsystem.
#pragma once

#include <cstdint>

namespace vintrel {

// Position of a series in the whole database: the number of series on all
// earlier pages plus its 0-based position on its own page. 64-bit, so a
// database may hold more than 2^31 series.
using GlobalIndex = std::int64_t;

// A global index that names no series (a neighbour not found).
inline constexpr GlobalIndex kNoIndex = -1;

}  // namespace vintrel
