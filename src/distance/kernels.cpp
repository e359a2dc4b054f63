/*
 * Picks one distance kernel and its matching sum scan during static initialisation, and publishes
 * both as constants. A name in VINTREL_KERNEL is tried first through kernelByName; if that yields
 * nothing, the processor's features decide.
 */
#include "distance/kernels.h"

#include <cstdlib>
#include <cstring>

#include "distance/squared_distance.h"

namespace vintrel {

namespace {

bool hasAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

struct Choice {
  DistanceKernel kernel;
  const char* name;
  SumScanKernel sumScan;
};

Choice choose() {
  if (const char* wanted = std::getenv("VINTREL_KERNEL")) {
    if (DistanceKernel k = kernelByName(wanted)) {
      // The scan follows from the kernel returned, so both use the same instruction set.
      return {k, wanted, k == squaredDistanceAvx2 ? firstNotFartherAvx2 : firstNotFartherScalar};
    }
  }
  if (hasAvx2()) return {squaredDistanceAvx2, "avx2", firstNotFartherAvx2};
  return {squaredDistance, "scalar", firstNotFartherScalar};
}

// Must stay above the two constants below, which copy from it: initialisation within a source file
// runs in definition order.
const Choice gChoice = choose();

}  // namespace

const DistanceKernel gActiveKernel = gChoice.kernel;
const SumScanKernel gActiveSumScan = gChoice.sumScan;

const char* const* availableKernels() {
  static const char* const withAvx2[] = {"avx2", "scalar", nullptr};
  static const char* const scalarOnly[] = {"scalar", nullptr};
  return hasAvx2() ? withAvx2 : scalarOnly;
}

DistanceKernel kernelByName(const char* name) {
  if (std::strcmp(name, "scalar") == 0) return squaredDistance;
  // An unsupported avx2 looks the same to callers as an unknown name.
  if (std::strcmp(name, "avx2") == 0) return hasAvx2() ? squaredDistanceAvx2 : nullptr;
  return nullptr;
}

const char* activeKernelName() { return gChoice.name; }

}  // namespace vintrel
