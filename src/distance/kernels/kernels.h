// The kernels by instruction set, in one table, and the set in use.
//
// The set is chosen once, before main: the best the processor runs, or the
// one the environment variable VINTREL_KERNEL=scalar|avx2 names. Callers
// fetch a kernel from activeKernels() once, outside their loops; tests run
// whole passes on each set with a KernelScope. Every set gives the results
// its kernels' contracts promise, the scalar ones being the reference.
#pragma once

#include <cassert>
#include <cstdint>

#include "kernels/blocked_distance.h"
#include "kernels/running_rows.h"
#include "kernels/segment_bound.h"
#include "kernels/series_lines.h"
#include "kernels/squared_distance.h"

namespace vintrel {

// The instruction sets the kernels come in: the index of the kernel table.
enum class InstructionSet : int { kScalar = 0, kAvx2 = 1 };

// One instruction set's kernels.
struct Kernels {
  InstructionSet set;               // the set, which the loops of compact_values.h follow too
  const char* name;                 // "scalar", "avx2"
  DistanceKernel distance;          // squaredDistance's contract (squared_distance.h)
  BlockDotKernel blockDots;         // blockDotsScalar's contract (blocked_distance.h)
  NearKernel nearPairs;             // nearPairsScalar's contract (blocked_distance.h)
  SegmentScanKernel nearSegments;   // nearSegmentsScalar's contract (segment_bound.h)
  SegmentMeansKernel segmentMeans;  // SegmentBound::means's contract (segment_bound.h)
  SeriesLineKernel parseLine;       // parseSeriesLine's contract (series_lines.h)
  RowStartKernel rowStart;          // rowStartScalar's contract (running_rows.h)
  RowStepKernel rowStep;            // rowStepScalar's contract (running_rows.h)
  RowBoundsKernel rowBounds;        // rowBoundsScalar's contract (running_rows.h)
  bool (*supported)();              // whether this processor runs them
};

// The table entry of `set`.
const Kernels& kernelsOf(InstructionSet set);

// Names of the sets this processor can run, best first, ending in "scalar"
// and then nullptr.
const char* const* availableKernels();
// The distance kernel of the set of that name, or nullptr when the processor
// cannot run it.
DistanceKernel kernelByName(const char* name);

// The kernels in use.
inline const Kernels& activeKernels() {
  extern const Kernels* gActiveKernels;
  return *gActiveKernels;
}

// Puts the kernels of `set` in use for its lifetime, then the earlier ones
// back, so that tests run whole passes on each set.
// REQUIRES: kernelsOf(set).supported(); no pass runs meanwhile on another thread.
class KernelScope {
 public:
  explicit KernelScope(InstructionSet set);
  ~KernelScope();
  KernelScope(const KernelScope&) = delete;
  KernelScope& operator=(const KernelScope&) = delete;

 private:
  const Kernels* earlier_;
};

// The squared distance of the first `n` values of `a` and `b` by the kernels
// in use, with the early-abandoning contract of squaredDistance.
inline double distance(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound) {
  return activeKernels().distance(a, b, n, earlyAbandon, bound);
}

// The distance a search's `distType` selects: 0, the squared distance above,
// is the one kernel. REQUIRES: distType == 0.
inline double distance(int distType, const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound) {
  assert(distType == 0);
  (void)distType;
  return distance(a, b, n, earlyAbandon, bound);
}

}  // namespace vintrel
