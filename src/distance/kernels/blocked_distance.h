// Squared distances of many pairs at once, as |a|^2 + |b|^2 - 2 a.b, for
// telling apart the pairs that are clearly farther than a bound.
//
// The dot products of a block of rows with a block of columns are computed
// the way a matrix product is: a micro-kernel keeps a few rows times a few
// columns of sums in registers and streams each value once per tile. The
// identity rounds differently from the direct sum of squared differences,
// so its result only filters: BlockedBound says when a pair is certainly
// not below a bound as the direct kernels compute it; every other pair, and
// every distance that is reported, is left to the direct kernel.
//
// The error bound, and why a pair it tells apart is one the direct kernels
// would find above the bound too, are derived in docs/design.md ("The
// blocked bound").
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vintrel {

// out[i * nb + j] = the dot product of a[i] and b[j] over n floats, summed
// in float (lanes and order are the kernel's own). a holds na row pointers,
// b nb; each row has n readable floats. Writes na * nb floats; reads only.
using BlockDotKernel = void (*)(const float* const* a, std::size_t na, const float* const* b, std::size_t nb,
                                std::int64_t n, float* out);

// The reference: one pair after the other, terms in order.
void blockDotsScalar(const float* const* a, std::size_t na, const float* const* b, std::size_t nb, std::int64_t n,
                     float* out);
// Tiles of 4 rows x 3 columns in 8-lane registers; for processors with AVX2
// and FMA.
void blockDotsAvx2(const float* const* a, std::size_t na, const float* const* b, std::size_t nb, std::int64_t n,
                   float* out);

// What the filter needs of one series: its squared norm summed in double
// and an upper bound of its norm.
struct SeriesNorm {
  double squared = 0;
  double norm = 0;
};

class BlockedBound {
 public:
  // For series of n >= 0 values.
  explicit BlockedBound(std::int64_t n);

  // The norm of the n floats at `a`, as farther() requires it.
  SeriesNorm norm(const float* a) const;

  // The identity's squared distance from a dot product and two norms.
  static double squared(float dot, const SeriesNorm& a, const SeriesNorm& b) {
    return (a.squared + b.squared) - 2.0 * static_cast<double>(dot);
  }
  // True only when every result of the direct kernels (squared_distance.h,
  // kernels.h) for the pair, abandoned early or not, is strictly above
  // `bound`. `dot` comes from a BlockDotKernel over the pair, `a` and `b`
  // from norm(); all values finite. False says nothing.
  bool farther(float dot, const SeriesNorm& a, const SeriesNorm& b, double bound) const {
    const double low = squared(dot, a, b) - error(dot, a, b);
    return low > bound * shrink_ && low > bound;
  }
  // The factors of the test, for the kernels that run it on many pairs at
  // once; they must do the same operations in the same order.
  struct Factors {
    double dotError, sumError, tiny, inflate, shrink;
  };
  Factors factors() const { return {dotError_, sumError_, tiny_, kInflate, shrink_}; }

  // E (docs/design.md): how far squared(dot, a, b) may lie from the exact squared
  // distance, rounded up.
  double error(float dot, const SeriesNorm& a, const SeriesNorm& b) const {
    const double p = static_cast<double>(dot);
    return (dotError_ * a.norm * b.norm + sumError_ * (a.squared + b.squared + 2.0 * std::fabs(p)) + tiny_) * kInflate;
  }

 private:
  static constexpr double kInflate = 1 + 0x1p-20;
  std::int64_t n_ = 0;
  double dotError_ = 0;   // 2 g (docs/design.md)
  double sumError_ = 0;   // h + 4 u'
  double tiny_ = 0;       // what float products and sums below the normal range may lose
  double normScale_ = 0;  // 1 / (1 - h), raised for the square root: the norms' upper bound
  double shrink_ = 0;     // 1 / (1 - c), inflated
};

// The positions j < count, ascending, for which bound.farther(dots[j],
// columns[j], row, limit) is false: the pairs the blocked bound cannot tell
// apart from `limit`. Writes them to `out` (room for count) and returns how
// many. Every variant gives the same positions.
using NearKernel = std::size_t (*)(const BlockedBound& bound, const float* dots, const SeriesNorm* columns,
                                   std::size_t count, const SeriesNorm& row, double limit, std::uint32_t* out);
// The reference, one pair after the other.
std::size_t nearPairsScalar(const BlockedBound& bound, const float* dots, const SeriesNorm* columns, std::size_t count,
                            const SeriesNorm& row, double limit, std::uint32_t* out);
// Four pairs at a time; for processors with AVX2.
std::size_t nearPairsAvx2(const BlockedBound& bound, const float* dots, const SeriesNorm* columns, std::size_t count,
                          const SeriesNorm& row, double limit, std::uint32_t* out);

// The row pointers of `count` series stored one after the other, `width`
// floats each, from `first`.
std::vector<const float*> rowsOf(const float* first, std::size_t count, std::int64_t width);

}  // namespace vintrel
