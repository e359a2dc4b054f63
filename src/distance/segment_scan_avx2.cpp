// The segment-bound scan for processors with AVX2 and FMA: eight columns a
// register, 32 at a time, the same operations in the same order as the
// scalar reference.
#include <immintrin.h>

#include <algorithm>

#include "distance/segment_bound.h"

namespace vintrel {

namespace {

__attribute__((target("avx2"))) inline std::size_t record(std::uint64_t near, std::size_t at, std::uint32_t* out,
                                                          std::size_t found) {
  while (near != 0) {
    out[found++] = static_cast<std::uint32_t>(at + static_cast<std::size_t>(__builtin_ctzll(near)));
    near &= near - 1;
  }
  return found;
}

// The sums of the 8 R columns of blocks `first` on, R registers at once:
// the additions of one column wait for one another, so several blocks are
// kept in flight. Returns a bit for each column not above `top`.
template <int R>
__attribute__((target("avx2,fma"))) inline std::uint64_t nearMask(const float* query, const float* first, __m256 top) {
  constexpr std::size_t kBlock = SegmentColumns::kLanes * kSegments;
  __m256 sum[R];
  for (int r = 0; r < R; ++r) sum[r] = _mm256_setzero_ps();
  for (std::size_t g = 0; g < kSegments; ++g) {
    const __m256 q = _mm256_set1_ps(query[g]);
    for (int r = 0; r < R; ++r) {
      const __m256 d = _mm256_sub_ps(q, _mm256_loadu_ps(first + r * kBlock + g * SegmentColumns::kLanes));
      sum[r] = _mm256_fmadd_ps(d, d, sum[r]);
    }
  }
  std::uint64_t far = 0;
  for (int r = 0; r < R; ++r)
    far |= static_cast<std::uint64_t>(_mm256_movemask_ps(_mm256_cmp_ps(sum[r], top, _CMP_GT_OQ))) << (8 * r);
  return ~far & (R == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * R)) - 1);
}

}  // namespace

// Whole blocks of eight from the first block boundary on, the columns
// before it and after the last whole block as the reference does them.
__attribute__((target("avx2,fma"))) std::size_t nearSegmentsAvx2(const float* query, const SegmentColumns& columns,
                                                                 std::size_t from, std::size_t to, float limit,
                                                                 std::uint32_t* out) {
  constexpr std::size_t kLanes = SegmentColumns::kLanes;
  const __m256 top = _mm256_set1_ps(limit);
  std::size_t j = std::min(to, (from + kLanes - 1) / kLanes * kLanes);
  std::size_t found = nearSegmentsScalar(query, columns, from, j, limit, out);
  const float* base = columns.values.data();
  for (; j + 4 * kLanes <= to; j += 4 * kLanes)
    found = record(nearMask<4>(query, base + j * kSegments, top), j - from, out, found);
  for (; j + kLanes <= to; j += kLanes)
    found = record(nearMask<1>(query, base + j * kSegments, top), j - from, out, found);
  const std::size_t rest = nearSegmentsScalar(query, columns, j, to, limit, out + found);
  for (std::size_t i = 0; i < rest; ++i) out[found + i] += static_cast<std::uint32_t>(j - from);
  return found + rest;
}

}  // namespace vintrel
