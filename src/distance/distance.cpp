#include "distance/distance.h"

#include <cassert>

#include "distance/kernels.h"

namespace vintrel {

double distance(int distType, const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound) {
  assert(distType == kSquaredEuclidean);
  (void)distType;
  return activeKernels().distance(a, b, n, earlyAbandon, bound);
}

}  // namespace vintrel
