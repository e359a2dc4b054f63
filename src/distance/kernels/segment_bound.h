// A lower bound of the squared distance from the sums of 16 stretches of
// each series, for passing over pairs without reading their values.
//
// For series a and b cut into the same stretches ("segments") s of |s|
// values, sum over s of (sum_s a - sum_s b)^2 / |s| <= |a - b|^2
// (Cauchy-Schwarz in each segment). Each series keeps the 16 numbers
// sum_s a / sqrt(|s|) as floats, its segment means; the bound is then the
// squared distance of two such 16-vectors, a few vector operations a pair
// where every series has the same sum and their sums tell no pair apart.
// SegmentBound::limit allows for every rounding (docs/design.md, "The
// segment bound"), so a pair it passes over is one the direct kernels find
// above the bound too; every other pair is left to the direct kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/unwritten.h"

namespace vintrel {

// Segments of every series; the means past the segments a short series has
// are 0.
constexpr std::size_t kSegments = 16;

// A page's means are all written on every thread; zeroing them first on one
// thread made the first page's measurement five times as long as the next
// one's.
using MeansVector = UnwrittenVector<float>;

// The segment means of many series, eight series to a block: mean g of
// series k at values[(k / 8) * 8 * kSegments + g * 8 + k % 8], so that a
// kernel reads eight series' means with one load, from one stream.
struct SegmentColumns {
  static constexpr std::size_t kLanes = 8;
  MeansVector values;
  std::size_t count = 0;
  double margin = 0;  // the largest margin (SegmentBound::means) among the series

  std::size_t size() const { return count; }
  // Room for n series; the means are left unspecified and margin is 0.
  void resize(std::size_t n) {
    count = n;
    values.resize((n + kLanes - 1) / kLanes * kLanes * kSegments);
    margin = 0;
  }
  void set(std::size_t k, const float* means) {
    float* block = values.data() + k / kLanes * kLanes * kSegments + k % kLanes;
    for (std::size_t g = 0; g < kSegments; ++g) block[g * kLanes] = means[g];
  }
  // Writes the kSegments means of series k to `means`, in segment order.
  void get(std::size_t k, float* means) const {
    const float* block = values.data() + k / kLanes * kLanes * kSegments + k % kLanes;
    for (std::size_t g = 0; g < kSegments; ++g) means[g] = block[g * kLanes];
  }
  float at(std::size_t g, std::size_t k) const {
    return values[k / kLanes * kLanes * kSegments + g * kLanes + k % kLanes];
  }
};

class SegmentBound {
 public:
  // For series of n >= 0 values.
  explicit SegmentBound(std::int64_t n);

  // Writes the kSegments means of the n floats at `a` to `out` and returns
  // their margin: a bound of how far each lies from its exact value. A
  // series with values too large for the test (or not finite) gets means
  // that are not a number, and no pair with it is ever passed over. Runs
  // the variant of the kernels in use (kernels.h).
  double means(const float* a, float* out) const;

  // For the variants of means: the values of segment g and its scale
  // (1 / sqrt of its length, 0 when empty).
  std::int64_t length(std::size_t g) const { return lengths_[g]; }
  // Writes the means from the segments' sums in double, and returns the
  // margin, as means does. `absSum` is the sum of the values' magnitudes;
  // the sums may be added in any order.
  double meansOfSums(const double* sums, double absSum, float* out) const;

  // The sum the kernels compare with the limit, for one pair: the squared
  // differences of the means, added in segment order with fused
  // multiply-adds in float.
  static float squared(const float* a, const float* b);

  // The limit for `bound` when the margins of a row and of every column
  // add up to at most `margins`: a pair with squared(a, b) > limit has
  // every direct-kernel result (squared_distance.h; abandoned early or
  // not) strictly above `bound`. +infinity when nothing can be
  // told apart.
  float limit(double bound, double margins) const;

 private:
  std::int64_t n_ = 0;
  std::int64_t lengths_[kSegments] = {};  // values of each segment, the first n % 16 one longer
  double scales_[kSegments] = {};         // 1 / sqrt(length), 0 for empty segments
  double shrink_ = 0;                     // 1 / (1 - c) for the direct kernels' rounding, inflated
};

// The variants of SegmentBound::means; the vector ones add in another order,
// so their means may differ in the last bits, each within its margin.
using SegmentMeansKernel = double (*)(const SegmentBound& bound, const float* a, float* out);
// The reference: each segment's values added in order.
double segmentMeansScalar(const SegmentBound& bound, const float* a, float* out);
// Four lanes of doubles; for processors with AVX2.
double segmentMeansAvx2(const SegmentBound& bound, const float* a, float* out);

// The positions j in [from, to) for which squared(query, means of column
// j) > limit is false: the pairs the segment bound cannot tell apart from
// the bound. Writes them less `from`, ascending, to `out` (room for to -
// from) and returns how many. Every variant gives the same positions.
using SegmentScanKernel = std::size_t (*)(const float* query, const SegmentColumns& columns, std::size_t from,
                                          std::size_t to, float limit, std::uint32_t* out);
// The reference, one pair after the other.
std::size_t nearSegmentsScalar(const float* query, const SegmentColumns& columns, std::size_t from, std::size_t to,
                               float limit, std::uint32_t* out);
// Eight pairs at a time; for processors with AVX2 and FMA.
std::size_t nearSegmentsAvx2(const float* query, const SegmentColumns& columns, std::size_t from, std::size_t to,
                             float limit, std::uint32_t* out);

}  // namespace vintrel
