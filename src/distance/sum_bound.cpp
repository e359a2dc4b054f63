#include "distance/sum_bound.h"

namespace vintrel {

SeriesSums seriesSums(const float* a, std::int64_t n) {
  SeriesSums s;
  const std::int64_t half = n / 2;
  for (std::int64_t i = 0; i < half; ++i) {
    const double v = a[i];
    s.head += v;
    s.absSum += std::fabs(v);
  }
  for (std::int64_t i = half; i < n; ++i) {
    const double v = a[i];
    s.tail += v;
    s.absSum += std::fabs(v);
  }
  s.sum = s.head + s.tail;
  return s;
}

SumBound::SumBound(std::int64_t n) {
  if (n <= 0) return;  // every distance is 0: nothing is farther than a bound >= 0
  // u is the unit roundoff of double. A sum of n terms added in double is
  // within (n - 1) u (1 + small) of its exact value times the sum of the
  // terms' magnitudes (the whole sum adds the two halves' sums, n - 1
  // additions as well); the kernels' sum of n non-negative squares (each
  // difference and square rounded too, summed in any order) is at least its
  // exact value times 1 - (n + 2) u (1 + small). The factors below are
  // several times those, for the roundings of this test itself.
  const double u = 0x1p-53;
  const double terms = static_cast<double>(n);
  keep_ = 1 - 4 * u;
  slack_ = 4 * (terms + 2) * u;
  const double shrink = 1 - 8 * (terms + 16) * u;
  scale_ = shrink / terms;
  const std::int64_t half = n / 2;
  headScale_ = half > 0 ? shrink / static_cast<double>(half) : 0.0;
  tailScale_ = shrink / static_cast<double>(n - half);
}

}  // namespace vintrel
