// The comparison of two series: the scalar reference kernel, its
// instruction-set variants in one table, and the `distance` every worker's
// member of that name forwards to with its own `width`.
//
// Every variant keeps squaredDistance's contract. The vector variants test the
// bound once per block of terms and sum in several lanes, so on non-integer
// data their full sums may differ from the scalar reference in the last bits.
#pragma once

#include <cstdint>

#include "distance/segment_bound.h"
#include "kernels/blocked_distance.h"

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

// squaredDistance with AVX2 and FMA (squared_distance_avx2.cpp).
double squaredDistanceAvx2(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

// The instruction sets the kernels come in: the index of the kernel table.
enum class KernelSet : int { kScalar = 0, kAvx2 = 1 };

// One instruction set's kernels.
struct Kernels {
  const char* name;                 // "scalar", "avx2"
  DistanceKernel distance;          // squaredDistance's contract
  BlockDotKernel blockDots;         // blockDotsScalar's contract (blocked_distance.h)
  NearKernel nearPairs;             // nearPairsScalar's contract (blocked_distance.h)
  SegmentScanKernel nearSegments;   // nearSegmentsScalar's contract (segment_bound.h)
  SegmentMeansKernel segmentMeans;  // SegmentBound::means's contract (segment_bound.h)
  bool (*supported)();              // whether this processor runs them
};

// The table entry of `set`.
const Kernels& kernelsOf(KernelSet set);

// Names of the variants this processor can run, best first, ending in "scalar"
// and then nullptr.
const char* const* availableKernels();
// The distance kernel of that name, or nullptr when the processor cannot run it.
DistanceKernel kernelByName(const char* name);

// The kernels in use: the best the processor runs, chosen before main; the
// environment variable VINTREL_KERNEL=scalar|avx2 may name others.
inline const Kernels& activeKernels() {
  extern const Kernels* gActiveKernels;
  return *gActiveKernels;
}

// Puts the kernels of `set` in use for its lifetime, then the earlier ones
// back, so that tests run whole passes on each set.
// REQUIRES: kernelsOf(set).supported(); no pass runs meanwhile on another thread.
class KernelScope {
 public:
  explicit KernelScope(KernelSet set);
  ~KernelScope();
  KernelScope(const KernelScope&) = delete;
  KernelScope& operator=(const KernelScope&) = delete;

 private:
  const Kernels* earlier_;
};

// Asks the processor to bring the first values of a series (up to 512
// bytes) into the cache, for a comparison to come: the survivors of a bound
// lie all over a page, and fetching several at once hides the waits.
inline void fetchSeries(const float* a, std::int64_t n) {
  const std::int64_t lines = n < 128 ? (n + 15) / 16 : 8;
  for (std::int64_t l = 0; l < lines; ++l) __builtin_prefetch(a + 16 * l);
}

// The squared distance of the first `n` values of `a` and `b` by the kernels
// in use, with the early-abandoning contract of squaredDistance.
inline double distance(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound) {
  return activeKernels().distance(a, b, n, earlyAbandon, bound);
}

}  // namespace vintrel
