// The segment-bound scan for processors with AVX2 and FMA: eight columns a
// register, 32 at a time, the same operations in the same order as the
// scalar reference.
#include <immintrin.h>

#include <algorithm>

#include "kernels/segment_bound.h"

namespace vintrel {

namespace {

// Appends j + i - from for each bit i of `near`, lowest first.
inline std::size_t record(std::uint64_t near, std::size_t j, std::size_t from, std::uint32_t* out, std::size_t found) {
  while (near != 0) {
    out[found++] = static_cast<std::uint32_t>(j + static_cast<std::size_t>(__builtin_ctzll(near)) - from);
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

// Blocks of eight columns; of the first and the last block only the lanes
// in [from, to) count (the storage holds whole blocks).
__attribute__((target("avx2,fma"))) std::size_t nearSegmentsAvx2(const float* query, const SegmentColumns& columns,
                                                                 std::size_t from, std::size_t to, float limit,
                                                                 std::uint32_t* out) {
  constexpr std::size_t kLanes = SegmentColumns::kLanes;
  if (from >= to) return 0;
  const __m256 top = _mm256_set1_ps(limit);
  const float* base = columns.values.data();
  std::size_t found = 0;
  std::size_t j = from / kLanes * kLanes;
  if (j < from || to - j < kLanes) {
    const std::uint64_t lanes =
        ((std::uint64_t{1} << std::min(kLanes, to - j)) - 1) & ~((std::uint64_t{1} << (from - j)) - 1);
    found = record(nearMask<1>(query, base + j * kSegments, top) & lanes, j, from, out, found);
    j += kLanes;
  }
  for (; j + 4 * kLanes <= to; j += 4 * kLanes)
    found = record(nearMask<4>(query, base + j * kSegments, top), j, from, out, found);
  for (; j + kLanes <= to; j += kLanes)
    found = record(nearMask<1>(query, base + j * kSegments, top), j, from, out, found);
  if (j < to) {
    const std::uint64_t lanes = (std::uint64_t{1} << (to - j)) - 1;
    found = record(nearMask<1>(query, base + j * kSegments, top) & lanes, j, from, out, found);
  }
  return found;
}

}  // namespace vintrel
