#include "distance/sum_bound.h"

namespace vintrel {

namespace {

constexpr std::int64_t kLanes = 8;

// Adds a[0 .. n-1] to sum and their magnitudes to absSum, value i to lane
// i % kLanes for whole blocks of kLanes values and the rest to lane 0. Kept
// in lanes, the additions do not wait for one another.
void addRange(const float* a, std::int64_t n, double (&sum)[kLanes], double (&absSum)[kLanes]) {
  std::int64_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::int64_t j = 0; j < kLanes; ++j) {
      const double v = a[i + j];
      sum[j] += v;
      absSum[j] += std::fabs(v);
    }
  }
  for (; i < n; ++i) {
    const double v = a[i];
    sum[0] += v;
    absSum[0] += std::fabs(v);
  }
}

double total(const double (&lanes)[kLanes]) {
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

}  // namespace

SeriesSums seriesSums(const float* a, std::int64_t n) {
  // A sum of n terms added in any order is within (n - 1) u of the exact sum
  // times the sum of the magnitudes, the error SumBound allows for.
  double head[kLanes] = {};
  double tail[kLanes] = {};
  double absSum[kLanes] = {};
  const std::int64_t half = n / 2;
  addRange(a, half, head, absSum);
  addRange(a + half, n - half, tail, absSum);
  SeriesSums s;
  s.head = total(head);
  s.tail = total(tail);
  s.absSum = total(absSum);
  s.sum = s.head + s.tail;
  return s;
}

SumBound::SumBound(std::int64_t n) {
  if (n <= 0) return;  // every distance is 0: nothing is farther than a bound >= 0
  // u is the unit roundoff of double; the factors below are several times the
  // rounding bounds of the sums and of the kernels (docs/design.md).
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

SumColumns& pageSumColumns() {
  thread_local SumColumns columns;
  return columns;
}

std::size_t firstNotFartherScalar(const SumBound& bound, const SumColumns& columns, std::size_t from, std::size_t to,
                                  const SeriesSums& s, double limit) {
  for (std::size_t k = from; k < to; ++k) {
    if (!bound.farther(columns.at(k), s, limit)) return k;
  }
  return to;
}

}  // namespace vintrel
