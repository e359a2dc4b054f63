// The segment means for processors with AVX2: each segment's values added
// in four lanes of doubles (eight values a step, in two chains), then
// across the lanes; four segments at a time when all hold the same multiple
// of 4 values. The scalar reference adds them one after the other; both are
// within the margin of the exact means.
#include <immintrin.h>

#include <cmath>

#include "kernels/segment_bound.h"

namespace vintrel {

namespace {

__attribute__((target("avx2"))) inline double acrossLanes(__m256d v) {
  const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// The sums of four segments of `length` values each (a multiple of 4) that
// start at p, one per lane: each added in four lanes, then the lanes of the
// four put together pairwise. The magnitudes go to `abs`.
__attribute__((target("avx2"))) inline __m256d fourSums(const float* p, std::int64_t length, __m256d& abs) {
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  __m256d sum[4];
  for (std::int64_t q = 0; q < 4; ++q) {
    const float* at = p + q * length;
    __m256d s = _mm256_cvtps_pd(_mm_loadu_ps(at));
    abs = _mm256_add_pd(abs, _mm256_and_pd(s, magnitude));
    for (std::int64_t i = 4; i < length; i += 4) {
      const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(at + i));
      s = _mm256_add_pd(s, v);
      abs = _mm256_add_pd(abs, _mm256_and_pd(v, magnitude));
    }
    sum[q] = s;
  }
  // [s0 s1] pairs of lanes, then the two halves of each segment's lanes.
  const __m256d h01 = _mm256_hadd_pd(sum[0], sum[1]);
  const __m256d h23 = _mm256_hadd_pd(sum[2], sum[3]);
  return _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
}

// The means when every segment holds the same multiple of 4 values (a width
// of 64, 128, 192, 256 ...): four segments at a time.
__attribute__((target("avx2"))) double equalSegmentMeans(const SegmentBound& bound, const float* a, float* out) {
  const std::int64_t length = bound.length(0);
  alignas(32) double sums[kSegments];
  __m256d abs = _mm256_setzero_pd();
  for (std::size_t g = 0; g < kSegments; g += 4) {
    _mm256_store_pd(sums + g, fourSums(a + static_cast<std::int64_t>(g) * length, length, abs));
  }
  return bound.meansOfSums(sums, acrossLanes(abs), out);
}

}  // namespace

__attribute__((target("avx2"))) double segmentMeansAvx2(const SegmentBound& bound, const float* a, float* out) {
  if (bound.length(0) > 0 && bound.length(0) % 4 == 0 && bound.length(kSegments - 1) == bound.length(0)) {
    return equalSegmentMeans(bound, a, out);
  }
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  __m256d abs0 = _mm256_setzero_pd();
  __m256d abs1 = _mm256_setzero_pd();
  double sums[kSegments];
  double absSum = 0;
  const float* p = a;
  for (std::size_t g = 0; g < kSegments; ++g) {
    const std::int64_t length = bound.length(g);
    __m256d sum0 = _mm256_setzero_pd();
    __m256d sum1 = _mm256_setzero_pd();
    std::int64_t i = 0;
    for (; i + 8 <= length; i += 8) {
      const __m256 v = _mm256_loadu_ps(p + i);
      const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
      const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
      sum0 = _mm256_add_pd(sum0, lo);
      sum1 = _mm256_add_pd(sum1, hi);
      abs0 = _mm256_add_pd(abs0, _mm256_and_pd(lo, magnitude));
      abs1 = _mm256_add_pd(abs1, _mm256_and_pd(hi, magnitude));
    }
    if (i + 4 <= length) {
      const __m256d lo = _mm256_cvtps_pd(_mm_loadu_ps(p + i));
      sum0 = _mm256_add_pd(sum0, lo);
      abs0 = _mm256_add_pd(abs0, _mm256_and_pd(lo, magnitude));
      i += 4;
    }
    double sum = acrossLanes(_mm256_add_pd(sum0, sum1));
    for (; i < length; ++i) {
      const double v = p[i];
      sum += v;
      absSum += std::fabs(v);
    }
    sums[g] = sum;
    p += length;
  }
  absSum += acrossLanes(_mm256_add_pd(abs0, abs1));
  return bound.meansOfSums(sums, absSum, out);
}

}  // namespace vintrel
