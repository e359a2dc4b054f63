// The comparison of two series: the scalar reference kernel and its AVX2
// variant (squared_distance_avx2.cpp).
//
// Every variant keeps squaredDistance's contract. The vector variant tests the
// bound once per block of terms and sums in several lanes, so on non-integer
// data its full sums may differ from the scalar reference in the last bits.
#pragma once

#include <cstdint>

namespace vintrel {

// The scalar reference: squared Euclidean distance with early abandoning.
// Sum over i < n of (a[i] - b[i])^2, each term formed from the two floats and
// accumulated in double. With `earlyAbandon`, summing stops before a term as
// soon as the running sum is strictly above `bound`, and that partial sum is
// returned. So a result not above `bound` is the exact full sum, and a result
// above it only means "farther than the bound". Without `earlyAbandon` the
// bound plays no part. Reads n values of both arrays; keeps no state.
// One bound test per term.
double squaredDistance(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

using DistanceKernel = double (*)(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

// squaredDistance with AVX2 and FMA.
double squaredDistanceAvx2(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

// Asks the processor to bring the first values of a series (up to 512
// bytes) into the cache, for a comparison to come: the survivors of a bound
// lie all over a page, and fetching several at once hides the waits.
inline void fetchSeries(const float* a, std::int64_t n) {
  const std::int64_t lines = n < 128 ? (n + 15) / 16 : 8;
  for (std::int64_t l = 0; l < lines; ++l) __builtin_prefetch(a + 16 * l);
}

}  // namespace vintrel
