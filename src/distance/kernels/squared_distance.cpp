/*
 * Adds squared differences in index order, giving 0 when n is not positive.
 */
#include "kernels/squared_distance.h"

namespace vintrel {

double squaredDistance(const float* a, const float* b, std::int64_t n, bool earlyAbandon, double bound) {
  double sum = 0.0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (earlyAbandon && bound < sum) break;
    // Widening before the subtraction keeps float rounding out of the difference.
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  return sum;
}

}  // namespace vintrel
