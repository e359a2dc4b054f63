// parseSeriesLine for processors with AVX2: values of the common form
// "-123.456" are decoded several at a time, each from a load at its start,
// without a branch per digit, per value or on a sign.
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kernels/series_lines.h"

namespace vintrel {

namespace {

// The byte shuffle that moves the digits of a short token to the end of a
// 16-byte vector, in order and without the point, zeros before them. Indexed
// by sign (0 or 1), the token's length (at most 15) and the point's position
// (the length when there is none).
struct DigitShuffles {
  std::array<std::array<std::int8_t, 16>, 2 * 16 * 16> index{};

  constexpr DigitShuffles() {
    for (int sign = 0; sign < 2; ++sign) {
      for (int length = 0; length < 16; ++length) {
        for (int at = 0; at < 16; ++at) {
          const int count = length - sign - (at < length ? 1 : 0);
          auto& entry = index[static_cast<std::size_t>((sign * 16 + length) * 16 + at)];
          for (int k = 0; k < 16; ++k) {
            const int i = k - (16 - count);  // the digit at byte k
            if (count <= 0 || i < 0) {
              entry[static_cast<std::size_t>(k)] = -128;  // a zero byte
            } else {
              entry[static_cast<std::size_t>(k)] = static_cast<std::int8_t>(sign + i + (sign + i >= at ? 1 : 0));
            }
          }
        }
      }
    }
  }
};

constexpr DigitShuffles kShuffles;

// The form of a short token at `c` from the masks of its 16 bytes (blank,
// digit, point; bit i for byte i): fills `length`, `at` (the point's
// position, or the length) and `scale`; returns false for a token of any
// other form (1 or 0: the forms of several tokens are taken together without
// a branch each). REQUIRES: c < end.
inline unsigned shortForm(unsigned blank, unsigned digit, unsigned point, const char* c, const char* end,
                          unsigned& length, unsigned& at, unsigned& scale) {
  length = static_cast<unsigned>(std::countr_zero(blank | 0x10000u));
  const std::ptrdiff_t left = end - c;
  if (left < static_cast<std::ptrdiff_t>(length)) length = static_cast<unsigned>(left);
  // Nothing but digits and at most one point after an optional sign.
  const unsigned sign = (c[0] == '-' || c[0] == '+') ? 1u : 0u;
  const unsigned other = ((1u << length) - 1u) & ~sign & ~digit;
  const unsigned hasPoint = other != 0 ? 1u : 0u;
  at = static_cast<unsigned>(std::countr_zero(other | (1u << length)));
  scale = hasPoint != 0 ? length - at - 1u : 0u;
  return static_cast<unsigned>(length < 16) & static_cast<unsigned>((other & ~point) == 0) &
         static_cast<unsigned>((other & (other - 1u)) == 0) & static_cast<unsigned>(length != sign + hasPoint);
}

// The blank, digit and point masks of 16 or 32 bytes.
__attribute__((target("avx2"))) inline void masksOf(__m128i bytes, unsigned& blank, unsigned& digit, unsigned& point) {
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  blank = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))));
  digit = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values)));
  point = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
}

__attribute__((target("avx2"))) inline void masksOf(__m256i bytes, unsigned& blank, unsigned& digit, unsigned& point) {
  const __m256i values = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
  blank = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(
      _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\t')))));
  digit = static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(values, _mm256_set1_epi8(9)), values)));
  point = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.'))));
}

inline const std::int8_t* shuffleOf(const char* c, unsigned length, unsigned at) {
  const unsigned sign = (c[0] == '-' || c[0] == '+') ? 1u : 0u;
  return kShuffles.index[(sign * 16 + length) * 16 + at].data();
}

// Decodes the token at `c` when it is [sign] digits [. digits] with 1 to 15
// digits, at most 15 bytes, ended by a blank or by `end`: the value of
// parseValue's short form, from the same integer and the same division.
// Returns false, `out` unchanged, for any other token.
// REQUIRES: 16 bytes from `c` may be read; c < end.
__attribute__((target("avx2"))) inline bool shortToken(const char* c, const char* end, float& out) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  unsigned blank, digit, point, length, at, scale;
  masksOf(bytes, blank, digit, point);
  if (!shortForm(blank, digit, point, c, end, length, at, scale)) return false;
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffleOf(c, length, at)));
  const __m128i digits = _mm_shuffle_epi8(values, index);
  // Pairs, fours, eights of digits: two 8-digit halves.
  const __m128i pairs =
      _mm_maddubs_epi16(digits, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
  const __m128i eights =
      _mm_madd_epi16(_mm_packus_epi32(fours, fours), _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
  const auto high = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights)));
  const auto low = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_extract_epi32(eights, 1)));
  const std::uint64_t mantissa = high * 100000000u + low;
  // A minus sign flips the sign bit as negation does, without a branch on
  // the sign: signs follow no pattern a branch predictor could learn.
  const double magnitude = static_cast<double>(mantissa) / kExactPow10[scale];
  const std::uint64_t minus = static_cast<std::uint64_t>(c[0] == '-') << 63;
  out = static_cast<float>(std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) ^ minus));
  return true;
}

// The shuffles of tokens a and a + 1 in the two halves of a vector.
__attribute__((target("avx2"))) inline __m256i shuffles(const char* const* t, const unsigned* length,
                                                        const unsigned* at, int a) {
  const int b = a + 1;
  return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffleOf(t[b], length[b], at[b]))),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffleOf(t[a], length[a], at[a]))));
}

// Per 16-byte half of `values` (the bytes of a token minus '0'): its number
// from the digits `index` picks, in both 64-bit words of the half.
__attribute__((target("avx2"))) inline __m256i halfNumbers(__m256i values, __m256i index) {
  const __m256i tens = _mm256_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10,
                                        1, 10, 1, 10, 1, 10, 1, 10, 1);
  const __m256i hundreds = _mm256_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1);
  const __m256i tenThousands =
      _mm256_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1, 10000, 1, 10000, 1, 10000, 1, 10000, 1);
  const __m256i digits = _mm256_shuffle_epi8(values, index);
  const __m256i fours = _mm256_madd_epi16(_mm256_maddubs_epi16(digits, tens), hundreds);
  const __m256i eights = _mm256_madd_epi16(_mm256_packus_epi32(fours, fours), tenThousands);
  return _mm256_add_epi64(_mm256_mul_epu32(eights, _mm256_set1_epi64x(100000000)), _mm256_srli_epi64(eights, 32));
}

// Four short tokens at once, values to out[0 .. 3]; false, `out` unchanged,
// when one of them is of another form. REQUIRES: 16 bytes from each start may
// be read; each start < end.
__attribute__((target("avx2"))) inline bool fourShortTokens(const char* const* t, const char* end, float* out) {
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[0]));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[1]));
  const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[2]));
  const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t[3]));
  const __m256i b01 = _mm256_set_m128i(b1, b0);
  const __m256i b23 = _mm256_set_m128i(b3, b2);
  unsigned blank01, digit01, point01, blank23, digit23, point23;
  masksOf(b01, blank01, digit01, point01);
  masksOf(b23, blank23, digit23, point23);
  unsigned length[4], at[4], scale[4];
  const unsigned ok = shortForm(blank01 & 0xFFFFu, digit01 & 0xFFFFu, point01, t[0], end, length[0], at[0], scale[0]) &
                      shortForm(blank01 >> 16, digit01 >> 16, point01 >> 16, t[1], end, length[1], at[1], scale[1]) &
                      shortForm(blank23 & 0xFFFFu, digit23 & 0xFFFFu, point23, t[2], end, length[2], at[2], scale[2]) &
                      shortForm(blank23 >> 16, digit23 >> 16, point23 >> 16, t[3], end, length[3], at[3], scale[3]);
  if (ok == 0) return false;
  const __m256i zero = _mm256_set1_epi8('0');
  const __m256i v01 = _mm256_sub_epi8(b01, zero);
  const __m256i v23 = _mm256_sub_epi8(b23, zero);
  const __m256i n01 = halfNumbers(v01, shuffles(t, length, at, 0));                   // m0 m0 m1 m1
  const __m256i n23 = halfNumbers(v23, shuffles(t, length, at, 2));                   // m2 m2 m3 m3
  const __m256i m = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(n01, n23), 0xD8);  // m0 m1 m2 m3
  // Below 2^52, exact: the integer in the mantissa bits of 2^52, minus 2^52.
  const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
  const __m256d mantissa =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(m, _mm256_castpd_si256(twoTo52))), twoTo52);
  const __m256d pow10 =
      _mm256_setr_pd(kExactPow10[scale[0]], kExactPow10[scale[1]], kExactPow10[scale[2]], kExactPow10[scale[3]]);
  const __m256i minus = _mm256_setr_epi64x(static_cast<std::int64_t>(static_cast<std::uint64_t>(t[0][0] == '-') << 63),
                                           static_cast<std::int64_t>(static_cast<std::uint64_t>(t[1][0] == '-') << 63),
                                           static_cast<std::int64_t>(static_cast<std::uint64_t>(t[2][0] == '-') << 63),
                                           static_cast<std::int64_t>(static_cast<std::uint64_t>(t[3][0] == '-') << 63));
  const __m256d value = _mm256_xor_pd(_mm256_div_pd(mantissa, pow10), _mm256_castsi256_pd(minus));
  _mm_storeu_ps(out, _mm256_cvtpd_ps(value));
  return true;
}

// The 8-byte words at four token starts, one to a 64-bit lane.
__attribute__((target("avx2"))) inline __m256i wordsAt(const char* const* t) {
  const auto word = [](const char* p) {
    std::int64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  return _mm256_setr_epi64x(word(t[0]), word(t[1]), word(t[2]), word(t[3]));
}

// What fourNarrowHalf finds of four tokens, one to a 64-bit lane.
struct NarrowHalf {
  __m256i bad;       // non-zero in the lane of a token of another form
  __m256i digits;    // four-digit halves of the integer times 10^k (32-bit: the higher, then the lower)
  __m256i exponent;  // scale + k, 1 to 8
  __m256i minus;     // the sign bit of a negative value
};

// Four tokens of at most 7 bytes, each in the 8 bytes at its start: whether
// each is [sign] digits [. digits] with a digit, and its integer times a
// power of ten, the exponent that undoes it and its sign, without a branch. REQUIRES: 8 bytes from each start may be
// read; each start < the line's end `end`.
__attribute__((target("avx2"))) inline NarrowHalf fourNarrowHalf(const char* const* t, __m256i end) {
  const __m256i starts = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
  const __m256i bytes = wordsAt(t);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i one = _mm256_set1_epi64x(1);
  // A token ends at its first blank or at the line's end: bytes of `stop`
  // (0 or 1); those before the first are the token's.
  const __m256i beyond = _mm256_sllv_epi64(_mm256_set1_epi64x(-1), _mm256_slli_epi64(_mm256_sub_epi64(end, starts), 3));
  const __m256i stop =
      _mm256_and_si256(_mm256_or_si256(beyond, _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(' ')),
                                                               _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\t')))),
                       ones);
  const __m256i inToken = _mm256_sub_epi64(_mm256_and_si256(stop, _mm256_sub_epi64(zero, stop)), one);
  const __m256i values = _mm256_sub_epi8(bytes, _mm256_set1_epi8('0'));
  const __m256i digit =
      _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(values, _mm256_set1_epi8(9)), values), inToken);
  const __m256i point = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.'));
  const __m256i minus = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('-'));
  const __m256i sign = _mm256_and_si256(_mm256_or_si256(minus, _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('+'))),
                                        _mm256_set1_epi64x(0xFF));
  // Nothing but digits, points and a leading sign; at most one point; a
  // digit; an end within the 8 bytes.
  const __m256i points = _mm256_and_si256(_mm256_and_si256(point, inToken), ones);
  NarrowHalf h;
  h.bad = _mm256_or_si256(
      _mm256_or_si256(_mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(digit, point), sign), inToken),
                      _mm256_and_si256(points, _mm256_sub_epi64(points, one))),
      _mm256_or_si256(_mm256_cmpeq_epi64(digit, zero), _mm256_cmpeq_epi64(stop, zero)));
  // The digits after the point move down onto it; read as eight digits,
  // with zeros after them (and for a sign), they make the integer times 10^k,
  // and 10^(scale + k) = 10^(8 - the point's position, or the length).
  const __m256i mark = _mm256_and_si256(_mm256_or_si256(point, stop), ones);
  const __m256i before = _mm256_sub_epi64(_mm256_and_si256(mark, _mm256_sub_epi64(zero, mark)), one);
  const __m256i kept = _mm256_and_si256(values, digit);
  const __m256i packed =
      _mm256_or_si256(_mm256_and_si256(kept, before), _mm256_srli_epi64(_mm256_andnot_si256(before, kept), 8));
  h.digits = _mm256_madd_epi16(
      _mm256_maddubs_epi16(packed, _mm256_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10,
                                                    1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1)),
      _mm256_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1, 100, 1));
  h.exponent = _mm256_sad_epu8(_mm256_andnot_si256(before, ones), zero);
  h.minus = _mm256_slli_epi64(minus, 63);
  return h;
}

// Eight short tokens of at most 7 bytes at once, values to out[0 .. 7];
// false, `out` unchanged, when one of them is of another form or longer.
// m 10^k / 10^(s + k) in double, both exact (below 10^8), is the same
// rational as the short form's m / 10^s, so its rounding gives the same
// double. REQUIRES: 8 bytes from each start may be read; each start < the
// line's end `end`.
__attribute__((target("avx2"))) inline bool eightNarrowTokens(const char* const* t, __m256i end, float* out) {
  const NarrowHalf a = fourNarrowHalf(t, end);
  const NarrowHalf b = fourNarrowHalf(t + 4, end);
  const __m256i bad = _mm256_or_si256(a.bad, b.bad);
  if (!_mm256_testz_si256(bad, bad)) return false;
  // In 32-bit lanes, tokens 0 1 4 5 2 3 6 7.
  const __m256i mantissa = _mm256_madd_epi16(
      _mm256_packus_epi32(a.digits, b.digits),
      _mm256_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1, 10000, 1, 10000, 1, 10000, 1, 10000, 1));
  // Exact as floats, by exponent modulo 8: 10^8, then 10^1 to 10^7.
  const __m256 pow10 = _mm256_permutevar8x32_ps(_mm256_setr_ps(1e8f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f),
                                                _mm256_packus_epi32(a.exponent, b.exponent));
  const __m256d low = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(mantissa)),
                                    _mm256_cvtps_pd(_mm256_castps256_ps128(pow10)));
  const __m256d high = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(mantissa, 1)),
                                     _mm256_cvtps_pd(_mm256_extractf128_ps(pow10, 1)));
  // A minus sign flips the float's sign bit, as negating the double does.
  const __m256 minus =
      _mm256_shuffle_ps(_mm256_castsi256_ps(a.minus), _mm256_castsi256_ps(b.minus), _MM_SHUFFLE(3, 1, 3, 1));
  const __m256 value = _mm256_xor_ps(_mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low)), minus);
  _mm256_storeu_ps(out, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(value), _MM_SHUFFLE(3, 1, 2, 0))));
  return true;
}

}  // namespace

// parseSeriesLine's loop. The token starts of a stretch of the line come
// first, 64 bytes to a blank mask; the tokens are then decoded eight or four
// at a time, each from its own load, so they do not wait for one another. A
// token of another form, and the last bytes before readEnd, go through
// parseStep.
__attribute__((target("avx2"))) LineFault parseSeriesLineAvx2(const Line& line, std::int64_t width, const char* readEnd,
                                                              float* out) {
  constexpr int kStretch = 256;  // token starts taken at a time
  const char* c = line.begin;    // at a blank, a token's start or the end: never inside a token
  const char* const end = line.end;
  const __m256i lineEnd = _mm256_set1_epi64x(reinterpret_cast<std::int64_t>(end));
  std::int64_t j = 0;
  const char* starts[kStretch + 64];
  LineFault fault;
  while (true) {
    std::uint64_t afterBlank = 1;  // the byte before c is blank, or c starts the line
    int count = 0;
    // The loads: 64 bytes from c, 16 from each start found.
    while (c < end && readEnd - c >= 80 && count < kStretch) {
      const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c));
      const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 32));
      const __m256i space = _mm256_set1_epi8(' ');
      const __m256i tab = _mm256_set1_epi8('\t');
      const std::uint64_t blank =
          static_cast<std::uint32_t>(
              _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(low, space), _mm256_cmpeq_epi8(low, tab)))) |
          static_cast<std::uint64_t>(static_cast<std::uint32_t>(
              _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(high, space), _mm256_cmpeq_epi8(high, tab)))))
              << 32;
      const std::ptrdiff_t left = end - c;
      const std::uint64_t inLine = left >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << left) - 1u;
      std::uint64_t found = ~blank & ((blank << 1) | afterBlank) & inLine;
      const int n = std::popcount(found);
      // Twelve starts written whatever their number, so that no branch
      // depends on it (the top bit stands in once none is left); the rest,
      // when more, one by one.
      const char** const to = starts + count;
      constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
      for (int i = 0; i < 12; ++i) {
        to[i] = c + __builtin_ctzll(found | kTop);
        found &= found - 1u;
      }
      for (int i = 12; i < n; ++i) {
        to[i] = c + __builtin_ctzll(found | kTop);
        found &= found - 1u;
      }
      count += n;
      afterBlank = blank >> 63;
      c += 64;
    }
    int i = 0;
    for (; count - i >= 8 && width - j >= 8; i += 8, j += 8) {
      if (!eightNarrowTokens(starts + i, lineEnd, out + j)) break;
    }
    for (; count - i >= 4 && width - j >= 4; i += 4, j += 4) {
      if (!fourShortTokens(starts + i, end, out + j)) break;
    }
    for (; i < count; ++i, ++j) {
      if (j == width || !shortToken(starts[i], end, out[j])) break;
    }
    if (i < count) {
      c = starts[i];  // a token for parseStep, or one past the width
    } else {
      if (c >= end) break;
      if (afterBlank == 0) {
        while (c != end && !isBlank(*c)) ++c;  // the rest of a token decoded above
      }
      if (count >= kStretch) continue;
    }
    if (!parseStep(line, c, j, width, out, fault)) break;
  }
  if (fault.kind != LineFault::kNone) return fault;
  return j != width ? wrongCount(j) : LineFault{};
}

}  // namespace vintrel
