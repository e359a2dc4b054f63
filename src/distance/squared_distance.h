// The distance kernel: squared Euclidean distance with early abandoning.
#pragma once

#include <cstdint>

namespace vintrel {

// Sum over i < n of (a[i] - b[i])^2, each term formed from the two floats and
// accumulated in double. With `earlyAbandon`, summing stops before a term as
// soon as the running sum is strictly above `bound`, and that partial sum is
// returned. So a result not above `bound` is the exact full sum, and a result
// above it only means "farther than the bound". Without `earlyAbandon` the
// bound plays no part. Reads n values of both arrays; keeps no state.
//
// This is the scalar reference: one bound test per term.
double squaredDistance(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

}  // namespace vintrel
