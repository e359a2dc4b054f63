// blockDots for processors with AVX2 and FMA: register tiles of up to 4 rows
// x 3 columns, 8 float lanes each.
#include <immintrin.h>

#include "kernels/blocked_distance.h"

namespace vintrel {

namespace {

// Adds the upper half to the lower, then folds twice more. Lanes 1 to 8 give 6, 8, 10, 12, then 16
// and 20, then 36.
__attribute__((target("avx2"))) inline float laneSum(__m256 v) {
  const __m128 four = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
  return _mm_cvtss_f32(_mm_add_ss(two, _mm_movehdup_ps(two)));
}

// Lanes 0 .. rest-1 set, for the last, partial block of 8 values.
__attribute__((target("avx2"))) inline __m256i tailMask(std::int64_t rest) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // For rest = 3, lanes 0, 1 and 2 become all ones and the others zero; maskload looks at the top
  // bit of each lane.
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(rest)), lane);
}

// The R x C dot products of rows a[0 .. R-1] and columns b[0 .. C-1], into
// out with row stride `stride`. Each row value is loaded once per column
// block, each column value once per row block.
template <int R, int C>
__attribute__((target("avx2,fma"))) inline void tile(const float* const* a, const float* const* b, std::int64_t n,
                                                     float* out, std::size_t stride) {
  // At 4 x 3 this takes 12 registers, which with 3 columns and 1 row value fills the 16 that AVX2
  // has; a larger tile would spill sums to memory.
  __m256 acc[R][C];
  for (int r = 0; r < R; ++r) {
    for (int c = 0; c < C; ++c) acc[r][c] = _mm256_setzero_ps();
  }
  std::int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    __m256 col[C];
    for (int c = 0; c < C; ++c) col[c] = _mm256_loadu_ps(b[c] + k);
    for (int r = 0; r < R; ++r) {
      const __m256 row = _mm256_loadu_ps(a[r] + k);
      for (int c = 0; c < C; ++c) acc[r][c] = _mm256_fmadd_ps(row, col[c], acc[r][c]);
    }
  }
  // With n = 19 the loop above stops at k = 16 and leaves 3 values. Masked-off lanes are not read,
  // so nothing past the n floats is touched, and they load as zero, which adds nothing to the
  // sums.
  if (k < n) {
    const __m256i mask = tailMask(n - k);
    __m256 col[C];
    for (int c = 0; c < C; ++c) col[c] = _mm256_maskload_ps(b[c] + k, mask);
    for (int r = 0; r < R; ++r) {
      const __m256 row = _mm256_maskload_ps(a[r] + k, mask);
      for (int c = 0; c < C; ++c) acc[r][c] = _mm256_fmadd_ps(row, col[c], acc[r][c]);
    }
  }
  for (int r = 0; r < R; ++r) {
    for (int c = 0; c < C; ++c)
      out[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c)] = laneSum(acc[r][c]);
  }
}

// Covers all nb columns for R rows, passing nb as the stride so that each tile lands in its place
// in the full output. For nb = 8, tiles of 3 start at columns 0 and 3, and a tile of 2 at column
// 6. At most one of the two remainder calls runs.
template <int R>
__attribute__((target("avx2,fma"))) void rowBlock(const float* const* a, const float* const* b, std::size_t nb,
                                                  std::int64_t n, float* out) {
  std::size_t j = 0;
  for (; j + 3 <= nb; j += 3) tile<R, 3>(a, b + j, n, out + j, nb);
  if (nb - j == 2) tile<R, 2>(a, b + j, n, out + j, nb);
  if (nb - j == 1) tile<R, 1>(a, b + j, n, out + j, nb);
}

}  // namespace

// Cuts the rows into blocks of 4 and gives the rest a block of its own size, as tile sizes are
// fixed at compile time. For na = 10, blocks of 4 start at rows 0 and 4, and a block of 2 at row
// 8.
__attribute__((target("avx2,fma"))) void blockDotsAvx2(const float* const* a, std::size_t na, const float* const* b,
                                                       std::size_t nb, std::int64_t n, float* out) {
  std::size_t i = 0;
  for (; i + 4 <= na; i += 4) rowBlock<4>(a + i, b, nb, n, out + i * nb);
  switch (na - i) {
    case 3:
      rowBlock<3>(a + i, b, nb, n, out + i * nb);
      break;
    case 2:
      rowBlock<2>(a + i, b, nb, n, out + i * nb);
      break;
    case 1:
      rowBlock<1>(a + i, b, nb, n, out + i * nb);
      break;
    default:
      break;
  }
}

static_assert(sizeof(SeriesNorm) == 2 * sizeof(double), "nearPairsAvx2 loads two norms at once");

// BlockedBound::farther on four pairs at once, with the same operations in
// the same order: (A + B) - 2p, then the error term, then the two tests.
__attribute__((target("avx2"))) std::size_t nearPairsAvx2(const BlockedBound& bound, const float* dots,
                                                          const SeriesNorm* columns, std::size_t count,
                                                          const SeriesNorm& row, double limit, std::uint32_t* out) {
  const BlockedBound::Factors f = bound.factors();
  // Only the sign bit is set in -0.0, so the andnot below clears it and yields the absolute value.
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d dotError = _mm256_set1_pd(f.dotError);
  const __m256d sumError = _mm256_set1_pd(f.sumError);
  const __m256d tiny = _mm256_set1_pd(f.tiny);
  const __m256d inflate = _mm256_set1_pd(f.inflate);
  const __m256d shrunk = _mm256_set1_pd(limit * f.shrink);
  const __m256d top = _mm256_set1_pd(limit);
  const __m256d rowSquared = _mm256_set1_pd(row.squared);
  const __m256d rowNorm = _mm256_set1_pd(row.norm);
  std::size_t found = 0;
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    // Four (squared, norm) pairs: lanes 0..3 of each, in order.
    const __m256d c01 = _mm256_loadu_pd(&columns[j].squared);
    const __m256d c23 = _mm256_loadu_pd(&columns[j + 2].squared);
    // Unpacking works within 128-bit halves and gives columns 0, 2, 1, 3; 0xD8 swaps the middle
    // two so that lane i matches dots[j + i].
    const __m256d squared = _mm256_permute4x64_pd(_mm256_unpacklo_pd(c01, c23), 0xD8);
    const __m256d norm = _mm256_permute4x64_pd(_mm256_unpackhi_pd(c01, c23), 0xD8);
    const __m256d p = _mm256_cvtps_pd(_mm_loadu_ps(dots + j));
    const __m256d sum = _mm256_add_pd(squared, rowSquared);
    const __m256d e = _mm256_sub_pd(sum, _mm256_mul_pd(two, p));
    const __m256d spread = _mm256_add_pd(sum, _mm256_mul_pd(two, _mm256_andnot_pd(sign, p)));
    // Products and sums stay separate steps: a fused one would round once instead of twice, and a
    // pair close to the limit could then be judged differently than by farther().
    const __m256d error = _mm256_mul_pd(
        _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(dotError, norm), rowNorm), _mm256_mul_pd(sumError, spread)),
            tiny),
        inflate);
    const __m256d low = _mm256_sub_pd(e, error);
    // Ordered compares are false on NaN, so such a pair counts as near, as in the scalar test.
    const __m256d farther = _mm256_and_pd(_mm256_cmp_pd(low, shrunk, _CMP_GT_OQ), _mm256_cmp_pd(low, top, _CMP_GT_OQ));
    // If lanes 0 and 2 are farther, the mask is 0101 and near becomes 1010. The loop writes j + 1,
    // then j + 3, clearing the lowest set bit each time, which keeps the positions ascending.
    unsigned near = ~static_cast<unsigned>(_mm256_movemask_pd(farther)) & 0xFu;
    while (near != 0) {
      out[found++] = static_cast<std::uint32_t>(j + static_cast<std::size_t>(__builtin_ctz(near)));
      near &= near - 1;
    }
  }
  // The last one to three pairs take the scalar test, which decides as the lanes do.
  for (; j < count; ++j) {
    if (!bound.farther(dots[j], columns[j], row, limit)) out[found++] = static_cast<std::uint32_t>(j);
  }
  return found;
}

}  // namespace vintrel
