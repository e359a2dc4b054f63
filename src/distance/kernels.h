// Instruction-set variants of squaredDistance, and the choice among them.
//
// Every variant keeps squaredDistance's contract: terms formed from the float
// values and accumulated in double; a result not above `bound` is the full
// sum; a result above it only means "farther than the bound". The vector
// variants test the bound once per block of terms instead of once per term,
// and sum in several lanes, so on non-integer data their full sums may differ
// from the scalar reference in the last bits.
#pragma once

#include <cstdint>

#include "distance/sum_columns.h"

namespace vintrel {

using DistanceKernel = double (*)(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

double squaredDistanceAvx2(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

// Names of the variants this processor can run, best first, ending in "scalar"
// and then nullptr.
const char* const* availableKernels();
// The variant of that name, or nullptr when the processor cannot run it.
DistanceKernel kernelByName(const char* name);

// The variant in use: the best the processor runs, chosen once at start-up;
// the environment variable VINTREL_KERNEL=scalar|avx2 may name another.
inline DistanceKernel activeKernel() {
  extern const DistanceKernel gActiveKernel;
  return gActiveKernel;
}
const char* activeKernelName();

// The sum scan of the same instruction set as the variant in use.
inline SumScanKernel activeSumScan() {
  extern const SumScanKernel gActiveSumScan;
  return gActiveSumScan;
}

}  // namespace vintrel
