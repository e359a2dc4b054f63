#include "kernels/segment_bound.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "kernels/kernels.h"

namespace vintrel {

namespace {

// Means beyond this are not used: differences and squares of smaller ones
// stay far from float's overflow.
constexpr double kLargest = 0x1p60;
// What the limit is raised by for its own few roundings in double.
constexpr double kInflate = 1 + 0x1p-20;

}  // namespace

SegmentBound::SegmentBound(std::int64_t n) : n_(n < 0 ? 0 : n) {
  const auto segments = static_cast<std::int64_t>(kSegments);
  for (std::int64_t g = 0; g < segments; ++g) {
    lengths_[g] = n_ / segments + (g < n_ % segments ? 1 : 0);
    scales_[g] = lengths_[g] > 0 ? 1 / std::sqrt(static_cast<double>(lengths_[g])) : 0.0;
  }
  const double c = 2 * (static_cast<double>(n_) + 2) * 0x1p-53;
  shrink_ = 1 / (1 - c) * kInflate;
}

double SegmentBound::means(const float* a, float* out) const { return activeKernels().segmentMeans(*this, a, out); }

double segmentMeansScalar(const SegmentBound& bound, const float* a, float* out) {
  double sums[kSegments];
  double absSum = 0;
  std::int64_t at = 0;
  for (std::size_t g = 0; g < kSegments; ++g) {
    double sum = 0;
    for (std::int64_t i = 0; i < bound.length(g); ++i) {
      const double v = a[at + i];
      sum += v;
      absSum += std::fabs(v);
    }
    at += bound.length(g);
    sums[g] = sum;
  }
  return bound.meansOfSums(sums, absSum, out);
}

double SegmentBound::meansOfSums(const double* sums, double absSum, float* out) const {
  double largest = 0;
  bool usable = true;
  for (std::size_t g = 0; g < kSegments; ++g) {
    const double mean = sums[g] * scales_[g];
    if (!(std::fabs(mean) <= kLargest)) usable = false;
    out[g] = static_cast<float>(mean);
    largest = std::max(largest, std::fabs(static_cast<double>(out[g])));
  }
  if (!usable) {
    std::fill(out, out + kSegments, std::numeric_limits<float>::quiet_NaN());
    return 0;
  }
  // Rounding to float moves a mean by at most 2^-24 of it (2^-150 below the
  // normal range); the sum in double, in any order, and the scaling by at
  // most (length + 5) 2^-53 of the absolute sum. Taken twice over and more.
  const double longest = static_cast<double>(lengths_[0]);
  return (largest * 0x1p-23 + absSum * (longest + 8) * 0x1p-50 + 0x1p-140) * kInflate;
}

float SegmentBound::squared(const float* a, const float* b) {
  float sum = 0;
  for (std::size_t g = 0; g < kSegments; ++g) {
    const float d = a[g] - b[g];
    sum = std::fma(d, d, sum);
  }
  return sum;
}

float SegmentBound::limit(double bound, double margins) const {
  // With u the unit roundoff of float: the sum of 16 squares, each term
  // through at most 16 roundings, is at most (1 + g) its exact value (plus
  // 16 2^-149 below the normal range); each difference of two means is
  // within u / (1 - u) of its exact value, and within the two margins of
  // the exact difference of the exact means (docs/design.md).
  const double u = 0x1p-24;
  const double g = 16 * u / (1 - 16 * u);
  const double reach = (std::sqrt(std::max(bound, 0.0) * shrink_) + 4 * margins) / (1 - u / (1 - u));
  const double t = ((1 + g) * reach * reach + 16 * 0x1p-149) * kInflate;
  if (!(t <= FLT_MAX)) return std::numeric_limits<float>::infinity();
  float f = static_cast<float>(t);
  if (static_cast<double>(f) < t) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

std::size_t nearSegmentsScalar(const float* query, const SegmentColumns& columns, std::size_t from, std::size_t to,
                               float limit, std::uint32_t* out) {
  std::size_t found = 0;
  for (std::size_t j = from; j < to; ++j) {
    float sum = 0;
    for (std::size_t g = 0; g < kSegments; ++g) {
      const float d = query[g] - columns.at(g, j);
      sum = std::fma(d, d, sum);
    }
    if (!(sum > limit)) out[found++] = static_cast<std::uint32_t>(j - from);
  }
  return found;
}

}  // namespace vintrel
