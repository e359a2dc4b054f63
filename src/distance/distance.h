// The one comparison of two series that every worker makes.
//
// Each worker's `distance(a, b, earlyAbandon, bound)` member forwards here
// with its own `distType` and current `width`.
#pragma once

#include <cstdint>

#include "distance/sum_bound.h"

namespace vintrel {

// Instruction-set variants of squaredDistance, and the choice among them.
using DistanceKernel = double (*)(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

double squaredDistanceAvx2(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

// The instruction sets the kernels come in: the index of the kernel table.
enum class KernelSet : int { kScalar = 0, kAvx2 = 1 };

// One instruction set's kernels.
struct Kernels {
  const char* name;         // "scalar", "avx2"
  DistanceKernel distance;  // squaredDistance's contract
  SumScanKernel sumScan;    // firstNotFarther's contract (sum_columns.h)
  bool (*supported)();      // whether this processor runs them
};

// The table entry of `set`.
const Kernels& kernelsOf(KernelSet set);

// Names of the variants this processor can run, best first, ending in "scalar"
// and then nullptr.
const char* const* availableKernels();
// The distance kernel of that name, or nullptr when the processor cannot run it.
DistanceKernel kernelByName(const char* name);

// The kernels in use: the best the processor runs, chosen before main; the
// environment variable VINTREL_KERNEL=scalar|avx2 may name others. Every pass
// reads them once, outside its loops.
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

// Kernel selectors. The driver always passes kSquaredEuclidean.
enum DistType : int { kSquaredEuclidean = 0 };

// The distance of the kernel chosen by `distType` over the first `n` values of
// `a` and `b`, with the early-abandoning contract of squaredDistance.
// Requires distType == kSquaredEuclidean, the only kernel there is.
double distance(int distType, const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound);

}  // namespace vintrel
