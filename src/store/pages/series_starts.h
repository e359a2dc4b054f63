// Where each series line of a page starts in its file, in bytes.
#pragma once

#include <cstdint>

#include "base/unwritten.h"

namespace vintrel {

// Written whole by the load that fills it, so made without zeroing first.
using SeriesStarts = UnwrittenVector<std::uint64_t>;

}  // namespace vintrel
