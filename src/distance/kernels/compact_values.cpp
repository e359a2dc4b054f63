#include "kernels/compact_values.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "kernels/kernels.h"

namespace vintrel {

namespace {

constexpr int kMaxScale = 4;
// Values a thread keeps or writes back at a time.
constexpr std::size_t kStretch = std::size_t{1} << 16;
// Pages of values this large are written back past the caches.
constexpr std::size_t kStreamBytes = std::size_t{32} << 20;

// How a value fits a scale: kept as m, or too large for 16 bits there (and
// at every larger scale), or of more decimals.
enum class Fit { kKept, kMoreDecimals, kTooLarge };  // by severity

// Adding and taking away 1.5 * 2^23 rounds a float below 2^22 to an integer,
// ties to even, as the default rounding does, without a library call.
constexpr float kRound = 12582912.0f;
constexpr float kMaxDigitsF = 32767.0f;

inline std::uint32_t bitsOf(float v) { return std::bit_cast<std::uint32_t>(v); }

// Keeps values [0, n) at the scale whose power of ten is pow10 (at most 1e4):
// digits[i] is the m of values[i] (kMinusZero for -0). Returns the worst fit;
// a stretch of more decimals or too large leaves some digits unspecified.
// In float without a branch, so that the compiler takes several values at a
// time: v * 10^s is within 2^-22 of m for a kept value, so it rounds to m; and
// m / 10^s divided in float is the float that dividing in double gives (the
// quotient is never within a double's rounding of a float midpoint), the one
// the page was parsed to. One source for every instruction set: each variant
// below is this loop compiled for its own.
[[gnu::always_inline]] inline Fit keepStretchLoop(const float* values, std::size_t n, float pow10,
                                                  std::int16_t* digits) {
  unsigned tooLarge = 0;
  unsigned moreDecimals = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = values[i];
    const float r = (v * pow10 + kRound) - kRound;
    const float m = r < -kMaxDigitsF ? -kMaxDigitsF : (r > kMaxDigitsF ? kMaxDigitsF : r);  // not a number: kept
    const unsigned minusZero = bitsOf(v) == bitsOf(-0.0f) ? 1u : 0u;
    tooLarge |= bitsOf(r) != bitsOf(m) ? 1u : 0u;
    moreDecimals |= (bitsOf(m / pow10) != bitsOf(v) ? 1u : 0u) & ~minusZero;
    const float safe = m == m ? m : 0.0f;
    digits[i] = minusZero != 0 ? CompactValues::kMinusZero : static_cast<std::int16_t>(static_cast<int>(safe));
  }
  return tooLarge != 0 ? Fit::kTooLarge : moreDecimals != 0 ? Fit::kMoreDecimals : Fit::kKept;
}

Fit keepStretchScalar(const float* values, std::size_t n, float pow10, std::int16_t* digits) {
  return keepStretchLoop(values, n, pow10, digits);
}

// Eight values a step, with blends where SSE2 emulates them: a quarter of the
// instructions.
__attribute__((target("avx2"))) Fit keepStretchAvx2(const float* values, std::size_t n, float pow10,
                                                    std::int16_t* digits) {
  return keepStretchLoop(values, n, pow10, digits);
}

// The value m / 10^s of a digit, as keepStretchLoop divides it: the value it
// compared with.
inline float valueOf(std::int16_t m, float pow10) {
  return m == CompactValues::kMinusZero ? -0.0f : static_cast<float>(m) / pow10;
}

// The value of every m at one scale, for writing values back without a
// division: entry m + 32768 (kMinusZero's entry, 0, holds -0).
class ScaleTable {
 public:
  explicit ScaleTable(int s) : values_(65536) {
    const auto pow10 = static_cast<float>(kExactPow10[s]);
    for (int m = -32768; m <= 32767; ++m)
      values_[static_cast<std::size_t>(m + 32768)] = valueOf(static_cast<std::int16_t>(m), pow10);
  }
  float operator[](std::int16_t m) const { return values_[static_cast<std::size_t>(m + 32768)]; }

 private:
  std::vector<float> values_;
};

// Writes back values [0, n) from their digits, past the caches with `stream`.
void expandStretchScalar(const std::int16_t* digits, std::size_t n, const ScaleTable& table, float* out, bool stream) {
  for (std::size_t i = 0; i < n; ++i) {
#ifdef __SSE2__
    if (stream) {
      _mm_stream_si32(reinterpret_cast<int*>(out + i), std::bit_cast<int>(table[digits[i]]));
      continue;
    }
#endif
    out[i] = table[digits[i]];
  }
#ifdef __SSE2__
  if (stream) _mm_sfence();  // before the loop's end tells the other threads
#endif
}

// The same eight values a step, each divided as valueOf divides: no table.
__attribute__((target("avx2"))) void expandStretchAvx2(const std::int16_t* digits, std::size_t n, float pow10,
                                                       float* out, bool stream) {
  std::size_t i = 0;
  // Streaming stores of eight floats need 32-byte aligned addresses.
  while (stream && i < n && reinterpret_cast<std::uintptr_t>(out + i) % 32 != 0) {
    out[i] = valueOf(digits[i], pow10);
    ++i;
  }
  const __m256 scale = _mm256_set1_ps(pow10);
  const __m256i minusZero = _mm256_set1_epi32(CompactValues::kMinusZero);
  const __m256 negativeZero = _mm256_set1_ps(-0.0f);
  for (; i + 8 <= n; i += 8) {
    const __m256i m = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + i)));
    const __m256 v = _mm256_blendv_ps(_mm256_div_ps(_mm256_cvtepi32_ps(m), scale), negativeZero,
                                      _mm256_castsi256_ps(_mm256_cmpeq_epi32(m, minusZero)));
    if (stream) {
      _mm256_stream_ps(out + i, v);
    } else {
      _mm256_storeu_ps(out + i, v);
    }
  }
  for (; i < n; ++i) out[i] = valueOf(digits[i], pow10);
  if (stream) _mm_sfence();
}

// The loops of the instruction set of the kernels in use: chosen once,
// outside them.
bool avx2Loops() { return activeKernels().set == InstructionSet::kAvx2; }
using KeepKernel = Fit (*)(const float* values, std::size_t n, float pow10, std::int16_t* digits);
KeepKernel keepKernel() { return avx2Loops() ? keepStretchAvx2 : keepStretchScalar; }

// The smallest scale from `first` on that keeps every value of series
// `step` apart, from the first: most pages that cannot be kept are told by
// a sample, before their digits take memory. kMaxScale + 1 when none does.
// REQUIRES: step >= 1.
int sampleScale(const float* values, std::size_t series, std::size_t width, std::size_t step, int first) {
  const KeepKernel keepStretch = keepKernel();
  std::vector<std::int16_t> digits(width);
  for (int s = first; s <= kMaxScale; ++s) {
    Fit worst = Fit::kKept;
    for (std::size_t k = 0; k < series && worst != Fit::kTooLarge; k += step) {
      worst =
          std::max(worst, keepStretch(values + k * width, width, static_cast<float>(kExactPow10[s]), digits.data()));
    }
    if (worst == Fit::kTooLarge) break;
    if (worst == Fit::kKept) return s;
  }
  return kMaxScale + 1;
}

}  // namespace

bool compactValues(const float* values, std::size_t series, std::int64_t width, CompactValues& out) {
  out.scale = -1;
  out.digits.clear();
  const auto w = static_cast<std::size_t>(width);
  const std::size_t n = series * w;
  // The smallest scale that keeps the first series, then a sample of about
  // a thousand, then the whole page, one more after each value of more
  // decimals than the scale tried.
  constexpr std::size_t kSample = 1024;
  const int first = sampleScale(values, series, w, std::max<std::size_t>(1, series / kSample),
                                sampleScale(values, series, w, std::max<std::size_t>(1, series), 0));
  if (first > kMaxScale) return false;
  const KeepKernel keepStretch = keepKernel();
  out.digits.resize(n);
  std::int16_t* digits = out.digits.data();
  const auto stretches = static_cast<std::int64_t>((n + kStretch - 1) / kStretch);
  for (int s = first; s <= kMaxScale; ++s) {
    const auto pow10 = static_cast<float>(kExactPow10[s]);
    std::atomic<int> worst{static_cast<int>(Fit::kKept)};
#pragma omp parallel for schedule(static) if (stretches > 1)
    for (std::int64_t t = 0; t < stretches; ++t) {
      if (worst.load(std::memory_order_relaxed) == static_cast<int>(Fit::kTooLarge)) continue;
      const std::size_t from = static_cast<std::size_t>(t) * kStretch;
      const std::size_t to = std::min(n, from + kStretch);
      const int mine = static_cast<int>(keepStretch(values + from, to - from, pow10, digits + from));
      int seen = worst.load(std::memory_order_relaxed);
      while (mine > seen && !worst.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
      }
    }
    if (worst.load() == static_cast<int>(Fit::kTooLarge)) break;
    if (worst.load() == static_cast<int>(Fit::kKept)) {
      out.scale = s;
      out.width = width;
      out.count = series;
      return true;
    }
  }
  out.digits.clear();
  return false;
}

void expandValues(const CompactValues& in, float* values) {
  const std::int16_t* digits = in.digits.data();
  const std::size_t n = in.digits.size();
  // A page larger than the caches is read again only by a later scan: stores
  // that bypass the cache save reading each line before it is written.
  const bool stream = n * sizeof(float) >= kStreamBytes;
  const bool avx2 = avx2Loops();
  std::optional<ScaleTable> table;
  if (!avx2) table.emplace(in.scale);
  const auto pow10 = static_cast<float>(kExactPow10[in.scale]);
  const auto stretches = static_cast<std::int64_t>((n + kStretch - 1) / kStretch);
#pragma omp parallel for schedule(static) if (stretches > 1)
  for (std::int64_t t = 0; t < stretches; ++t) {
    const std::size_t from = static_cast<std::size_t>(t) * kStretch;
    const std::size_t count = std::min(n, from + kStretch) - from;
    if (avx2) {
      expandStretchAvx2(digits + from, count, pow10, values + from, stream);
    } else {
      expandStretchScalar(digits + from, count, *table, values + from, stream);
    }
  }
}

}  // namespace vintrel
