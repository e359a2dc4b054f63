// firstNotFarther for processors with AVX2: SumBound::farther on four series
// at once, with the same operations in the same order, so the same answers.
#include <immintrin.h>

#include "distance/sum_bound.h"

namespace vintrel {

// Goes through blocks of four and stops at the first holding a series not farther; the loads are
// unaligned, so `from` may be any index.
__attribute__((target("avx2"))) std::size_t firstNotFartherAvx2(const SumBound& bound, const SumColumns& columns,
                                                                std::size_t from, std::size_t to, const SeriesSums& s,
                                                                double limit) {
  const SumBound::Factors f = bound.factors();
  // -0.0 has only the sign bit set, so andnot with it gives the absolute value, as std::fabs does.
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d keep = _mm256_set1_pd(f.keep);
  const __m256d slack = _mm256_set1_pd(f.slack);
  const __m256d scale = _mm256_set1_pd(f.scale);
  const __m256d headScale = _mm256_set1_pd(f.headScale);
  const __m256d tailScale = _mm256_set1_pd(f.tailScale);
  const __m256d top = _mm256_set1_pd(limit);
  const __m256d sSum = _mm256_set1_pd(s.sum);
  const __m256d sAbs = _mm256_set1_pd(s.absSum);
  const __m256d sHead = _mm256_set1_pd(s.head);
  const __m256d sTail = _mm256_set1_pd(s.tail);
  const double* sum = columns.sum.data();
  const double* absSum = columns.absSum.data();
  const double* head = columns.head.data();
  const double* tail = columns.tail.data();
  std::size_t k = from;
  for (; k + 4 <= to; k += 4) {
    const __m256d abs = _mm256_add_pd(_mm256_loadu_pd(absSum + k), sAbs);
    const __m256d spread = _mm256_mul_pd(slack, abs);
    const __m256d gap = _mm256_sub_pd(
        _mm256_mul_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_loadu_pd(sum + k), sSum)), keep), spread);
    // Ordered comparisons are false for NaN, like the scalar >, so a NaN gap cannot mark its lane
    // farther here.
    const __m256d whole = _mm256_and_pd(_mm256_cmp_pd(gap, zero, _CMP_GT_OQ),
                                        _mm256_cmp_pd(_mm256_mul_pd(_mm256_mul_pd(gap, gap), scale), top, _CMP_GT_OQ));
    const __m256d h = _mm256_sub_pd(
        _mm256_mul_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_loadu_pd(head + k), sHead)), keep), spread);
    const __m256d t = _mm256_sub_pd(
        _mm256_mul_pd(_mm256_andnot_pd(sign, _mm256_sub_pd(_mm256_loadu_pd(tail + k), sTail)), keep), spread);
    // The mask makes the term 0.0 where h is not positive; otherwise the square of a negative h
    // would count as distance.
    const __m256d hTerm =
        _mm256_and_pd(_mm256_cmp_pd(h, zero, _CMP_GT_OQ), _mm256_mul_pd(_mm256_mul_pd(h, h), headScale));
    const __m256d tTerm =
        _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_GT_OQ), _mm256_mul_pd(_mm256_mul_pd(t, t), tailScale));
    const __m256d halves = _mm256_cmp_pd(_mm256_add_pd(hTerm, tTerm), top, _CMP_GT_OQ);
    const int farther = _mm256_movemask_pd(_mm256_or_pd(whole, halves));
    // With farther = 0b1011, ~farther & 0xF is 0b0100, whose lowest set bit is 2, so k + 2 is
    // returned. The & drops the ones that ~ sets above the four lanes.
    if (farther != 0xF) return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(~farther) & 0xFu));
  }
  // At most three series are left: from 2 to 12, the loop covers 2 to 9 and this call tests 10 and
  // 11. With none left it returns `to`.
  return firstNotFartherScalar(bound, columns, k, to, s, limit);
}

}  // namespace vintrel
