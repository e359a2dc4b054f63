// The one comparison of two series that every worker makes.
//
// Each worker's `distance(a, b, earlyAbandon, bound)` member forwards here
// with its own `distType` and current `width`.
#pragma once

#include <cstdint>

namespace vintrel {

// Kernel selectors. The driver always passes kSquaredEuclidean.
enum DistType : int { kSquaredEuclidean = 0 };

// The distance of the kernel chosen by `distType` over the first `n` values of
// `a` and `b`, with the early-abandoning contract of squaredDistance.
// Requires distType == kSquaredEuclidean, the only kernel there is.
double distance(int distType, const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

}  // namespace vintrel
