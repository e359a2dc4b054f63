// The running rows for processors with AVX2 and FMA.
#include <immintrin.h>

#include <limits>

#include "kernels/running_rows.h"

namespace vintrel {

// Sixteen positions at a time, four accumulators of four lanes, where the
// sixteen windows start one sample after the other; the rest one by one.
__attribute__((target("avx2,fma"))) void rowStartAvx2(const RowQuery& q, const RowBlock& b, std::size_t from,
                                                      std::size_t to, double* c, double* err) {
  const std::int64_t L = b.length;
  std::size_t p = from;
  while (p < to) {
    // Only the two ends are compared, so this relies on offsets that ascend strictly: 15 steps
    // that add up to 15 must then each be 1. Offsets 40 to 55 pass, while one skipped sample among
    // them makes the difference 16 and fails.
    if (p + 16 <= to && b.offset[p + 15] - b.offset[p] == 15) {
      const double* y = b.y + b.offset[p];
      __m256d s0 = _mm256_setzero_pd();
      __m256d s1 = _mm256_setzero_pd();
      __m256d s2 = _mm256_setzero_pd();
      __m256d s3 = _mm256_setzero_pd();
      // The loop runs over samples outside and windows inside: sample k of window p + r is y[k +
      // r], so one broadcast query value serves sixteen windows. The last load ends at y[L + 14],
      // the last sample of window p + 15.
      for (std::int64_t k = 0; k < L; ++k) {
        const __m256d a = _mm256_broadcast_sd(q.centred + k);
        s0 = _mm256_fmadd_pd(a, _mm256_loadu_pd(y + k), s0);
        s1 = _mm256_fmadd_pd(a, _mm256_loadu_pd(y + k + 4), s1);
        s2 = _mm256_fmadd_pd(a, _mm256_loadu_pd(y + k + 8), s2);
        s3 = _mm256_fmadd_pd(a, _mm256_loadu_pd(y + k + 12), s3);
      }
      const __m256d sum = _mm256_set1_pd(q.sumCentred);
      const __m256d norm = _mm256_set1_pd(q.normCentred);
      const __m256d acc[4] = {s0, s1, s2, s3};
      for (int r = 0; r < 4; ++r) {
        const std::size_t at = p + 4 * static_cast<std::size_t>(r);
        _mm256_storeu_pd(c + at, _mm256_fnmadd_pd(_mm256_loadu_pd(b.shiftedMean + at), sum, acc[r]));
        _mm256_storeu_pd(err + at, _mm256_mul_pd(norm, _mm256_loadu_pd(b.restartWeight + at)));
      }
      p += 16;
      continue;
    }
    // Advancing by one position and testing again lets the wide path resume as soon as the next
    // sixteen windows lie past a gap.
    rowStartScalar(q, b, p, p + 1, c, err);
    ++p;
  }
}

// Takes four neighbouring diagonals at once, each lane advancing its own covariance and error
// bound from the position before it.
__attribute__((target("avx2,fma"))) void rowStepAvx2(const RowQuery& q, const RowBlock& b, std::size_t from,
                                                     std::size_t to, const double* cPrev, const double* errPrev,
                                                     double* c, double* err) {
  // With S = 1 the terms of neighbouring positions are adjacent and fill a register with one load;
  // a larger S puts several terms of one position side by side.
  if (b.step != 1) return rowStepScalar(q, b, from, to, cPrev, errPrev, c, err);
  // The scalar loop's 2S + 1 additions, at S = 1.
  const __m256d addError = _mm256_set1_pd(3 * 1.01 * kDoubleRoundoff);
  const __m256d qDf = _mm256_set1_pd(q.df[0]);
  const __m256d qDg = _mm256_set1_pd(q.dg[0]);
  const __m256d qAbsDf = _mm256_set1_pd(q.absDf[0]);
  const __m256d qErrDg = _mm256_set1_pd(q.errDg[0]);
  // All bits but the sign, so that the AND below yields the magnitude.
  const __m256d noSign = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  std::size_t p = from;
  for (; p + 4 <= to; p += 4) {
    // From p = 1 this reads entries 0 to 3 of the previous row and writes 1 to 4 of the new one,
    // which is why from must be at least 1.
    const std::size_t at = p - 1;
    const __m256d terms =
        _mm256_fmadd_pd(qDf, _mm256_loadu_pd(b.dg + at), _mm256_mul_pd(_mm256_loadu_pd(b.df + at), qDg));
    const __m256d next = _mm256_add_pd(_mm256_loadu_pd(cPrev + at), terms);
    const __m256d termErrors =
        _mm256_fmadd_pd(qAbsDf, _mm256_loadu_pd(b.errDg + at), _mm256_mul_pd(_mm256_loadu_pd(b.absDf + at), qErrDg));
    const __m256d e = _mm256_add_pd(_mm256_fmadd_pd(addError, _mm256_and_pd(next, noSign), termErrors),
                                    _mm256_loadu_pd(errPrev + at));
    // The new row must not overwrite the previous one: storing positions 1 to 4 in place would
    // destroy entry 4, which the next round reads for position 5.
    _mm256_storeu_pd(c + p, next);
    _mm256_storeu_pd(err + p, e);
  }
  // Positions are absolute, so the scalar loop simply carries on: for [1, 8) the registers cover 1
  // to 4 and it does 5 to 7.
  if (p < to) rowStepScalar(q, b, p, to, cPrev, errPrev, c, err);
}

// The same operations as the scalar loop, four lanes at a time; the least
// of the lanes is the least of their values.
__attribute__((target("avx2,fma"))) double rowBoundsAvx2(const double* c, const double* err, const double* scale,
                                                         double ownScale, std::int64_t length, std::size_t from,
                                                         std::size_t to, double* low) {
  const __m256d twoL = _mm256_set1_pd(2 * static_cast<double>(length));
  const __m256d fixed = _mm256_set1_pd(40 * static_cast<double>(length) * kDoubleRoundoff);
  const __m256d own = _mm256_set1_pd(ownScale);
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d widen = _mm256_set1_pd(1 + 1e-6);
  __m256d least = _mm256_set1_pd(std::numeric_limits<double>::infinity());
  std::size_t p = from;
  for (; p + 4 <= to; p += 4) {
    const __m256d s = _mm256_mul_pd(own, _mm256_loadu_pd(scale + p));
    // Doubling c before multiplying by s follows the scalar expression's order; another grouping
    // could round differently and make the variants disagree.
    const __m256d D = _mm256_sub_pd(twoL, _mm256_mul_pd(_mm256_mul_pd(two, _mm256_loadu_pd(c + p)), s));
    const __m256d eps =
        _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(two, _mm256_loadu_pd(err + p)), s), widen), fixed);
    _mm256_storeu_pd(low + p, _mm256_sub_pd(D, eps));
    // min_pd takes its second operand when either is NaN: the least so far.
    least = _mm256_min_pd(_mm256_add_pd(D, eps), least);
  }
  double lanes[4];
  _mm256_storeu_pd(lanes, least);
  // The remaining positions also seed the result, which is +infinity when none remain.
  double out = rowBoundsScalar(c, err, scale, ownScale, length, p, to, low);
  // The lanes start at +infinity and never take a NaN, so a plain comparison is enough. Lanes 3.5,
  // 2, 4 and 6 with a tail of 2.5 give 2.
  for (const double v : lanes) {
    if (v < out) out = v;
  }
  return out;
}

}  // namespace vintrel
