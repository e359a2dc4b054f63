#include "kernels/kernels.h"

#include <cstdlib>
#include <cstring>

namespace vintrel {

namespace {

bool always() { return true; }
// The AVX2 kernels use FMA too.
bool hasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

const Kernels kTable[] = {
    {InstructionSet::kScalar, "scalar", squaredDistance, blockDotsScalar, nearPairsScalar, nearSegmentsScalar,
     segmentMeansScalar, parseSeriesLineScalar, rowStartScalar, rowStepScalar, rowBoundsScalar, always},
    {InstructionSet::kAvx2, "avx2", squaredDistanceAvx2, blockDotsAvx2, nearPairsAvx2, nearSegmentsAvx2,
     segmentMeansAvx2, parseSeriesLineAvx2, rowStartAvx2, rowStepAvx2, rowBoundsAvx2, hasAvx2},
};

const Kernels* named(const char* name) {
  for (const Kernels& k : kTable) {
    if (std::strcmp(name, k.name) == 0) return k.supported() ? &k : nullptr;
  }
  return nullptr;
}

// The only read of VINTREL_KERNEL.
const Kernels* choose() {
  if (const char* wanted = std::getenv("VINTREL_KERNEL")) {
    if (const Kernels* k = named(wanted)) return k;
  }
  return hasAvx2() ? &kernelsOf(InstructionSet::kAvx2) : &kernelsOf(InstructionSet::kScalar);
}

}  // namespace

// Process-wide: chosen once for the processor before any pass, read by the
// kernels' callers deep in every scan; KernelScope swaps it for tests.
const Kernels* gActiveKernels = choose();

const Kernels& kernelsOf(InstructionSet set) { return kTable[static_cast<int>(set)]; }

const char* const* availableKernels() {
  static const char* const withAvx2[] = {"avx2", "scalar", nullptr};
  static const char* const scalarOnly[] = {"scalar", nullptr};
  return hasAvx2() ? withAvx2 : scalarOnly;
}

DistanceKernel kernelByName(const char* name) {
  const Kernels* k = named(name);
  return k != nullptr ? k->distance : nullptr;
}

KernelScope::KernelScope(InstructionSet set) : earlier_(gActiveKernels) { gActiveKernels = &kernelsOf(set); }

KernelScope::~KernelScope() { gActiveKernels = earlier_; }

}  // namespace vintrel
