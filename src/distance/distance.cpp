/*
 * Computes the scalar reference distance and selects which table of kernels runs. The selection,
 * by environment name or else by processor support, is one global pointer set during static
 * initialisation. KernelScope swaps that pointer without locking, and later distance calls go
 * through it.
 */
#include "distance/distance.h"

#include <cstdlib>
#include <cstring>

namespace vintrel {

double squaredDistance(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound) {
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    // With bound 3 and terms 4 and 9, the second pass stops here and 4 is returned.
    if (earlyAbandon && bound < sum) break;
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  return sum;
}

namespace {

bool always() { return true; }
bool hasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

// Entries stand in KernelSet order, because kernelsOf indexes by the enum's value.
const Kernels kTable[] = {
    {"scalar", squaredDistance, blockDotsScalar, nearPairsScalar, nearSegmentsScalar, segmentMeansScalar, always},
    {"avx2", squaredDistanceAvx2, blockDotsAvx2, nearPairsAvx2, nearSegmentsAvx2, segmentMeansAvx2, hasAvx2},
};

const Kernels* named(const char* name) {
  for (const Kernels& k : kTable) {
    if (std::strcmp(name, k.name) == 0) return k.supported() ? &k : nullptr;
  }
  return nullptr;
}

const Kernels* choose() {
  if (const char* wanted = std::getenv("VINTREL_KERNEL")) {
    // An unknown or unsupported name gives null and falls through to the processor's best set.
    if (const Kernels* k = named(wanted)) return k;
  }
  return hasAvx2() ? &kernelsOf(KernelSet::kAvx2) : &kernelsOf(KernelSet::kScalar);
}

}  // namespace

const Kernels* gActiveKernels = choose();

const Kernels& kernelsOf(KernelSet set) { return kTable[static_cast<int>(set)]; }

const char* const* availableKernels() {
  static const char* const withAvx2[] = {"avx2", "scalar", nullptr};
  static const char* const scalarOnly[] = {"scalar", nullptr};
  return hasAvx2() ? withAvx2 : scalarOnly;
}

DistanceKernel kernelByName(const char* name) {
  const Kernels* k = named(name);
  return k != nullptr ? k->distance : nullptr;
}

KernelScope::KernelScope(KernelSet set) : earlier_(gActiveKernels) { gActiveKernels = &kernelsOf(set); }

// Nested scopes must end in reverse order, or a stale pointer is put back.
KernelScope::~KernelScope() { gActiveKernels = earlier_; }

}  // namespace vintrel
