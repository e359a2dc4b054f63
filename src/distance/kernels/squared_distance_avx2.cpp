// squaredDistance for processors with AVX2 and FMA.
#include <immintrin.h>

#include "kernels/squared_distance.h"

namespace vintrel {

namespace {

__attribute__((target("avx2,fma"))) inline double horizontalSum(__m256d a, __m256d b, __m256d c, __m256d d) {
  const __m256d s = _mm256_add_pd(_mm256_add_pd(a, b), _mm256_add_pd(c, d));
  const __m128d lo = _mm256_castpd256_pd128(s);
  const __m128d hi = _mm256_extractf128_pd(s, 1);
  const __m128d pair = _mm_add_pd(lo, hi);
  return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

__attribute__((target("avx2,fma"))) inline __m256d squaredTerms(__m256d acc, const float* a, const float* b) {
  const __m256d d = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(a)), _mm256_cvtps_pd(_mm_loadu_ps(b)));
  return _mm256_fmadd_pd(d, d, acc);
}

}  // namespace

// Blocks of 16 terms in four accumulators; the bound is tested before each
// block, so at most 15 terms are summed past the point where the scalar
// reference would stop.
__attribute__((target("avx2,fma"))) double squaredDistanceAvx2(const float* a, const float* b, std::int64_t n,
                                                               bool earlyAbandon, double bound) {
  __m256d acc0 = _mm256_setzero_pd();
  __m256d acc1 = _mm256_setzero_pd();
  __m256d acc2 = _mm256_setzero_pd();
  __m256d acc3 = _mm256_setzero_pd();
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    if (earlyAbandon && i != 0) {
      const double sum = horizontalSum(acc0, acc1, acc2, acc3);
      if (bound < sum) return sum;
    }
    acc0 = squaredTerms(acc0, a + i, b + i);
    acc1 = squaredTerms(acc1, a + i + 4, b + i + 4);
    acc2 = squaredTerms(acc2, a + i + 8, b + i + 8);
    acc3 = squaredTerms(acc3, a + i + 12, b + i + 12);
  }
  for (; i + 4 <= n; i += 4) acc0 = squaredTerms(acc0, a + i, b + i);
  double sum = horizontalSum(acc0, acc1, acc2, acc3);
  for (; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  return sum;
}

}  // namespace vintrel
