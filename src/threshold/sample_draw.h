// The random sample of a threshold estimate: which series are drawn.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "base/types.h"

namespace vintrel {

// A whole number uniformly distributed over 0 .. bound-1, from 64-bit draws of
// `gen` (rejection of the short last block, so no value is favoured; the same
// seed gives the same values with every standard library). Requires bound > 0.
std::uint64_t uniformBelow(std::mt19937_64& gen, std::uint64_t bound);

// Inserts `index` into `list`, which is kept in ascending order. Returns
// false, and changes nothing, when the index is already there.
bool insertSampleIndex(GlobalIndex index, std::vector<GlobalIndex>& list);

// Draws `sampleSize` distinct indices uniformly at random from 0 .. dbSize-1
// (every subset of that size equally likely; Floyd's algorithm) with a
// mt19937_64 seeded by `seed`, and fills `list` with them in ascending order.
// `list` must be empty. Memory is proportional to the sample, not to dbSize.
// Requires 0 <= sampleSize <= dbSize.
void drawSampleIndices(GlobalIndex dbSize, GlobalIndex sampleSize, std::uint64_t seed, std::vector<GlobalIndex>& list);

}  // namespace vintrel
