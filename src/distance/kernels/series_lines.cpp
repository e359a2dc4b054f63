#include "kernels/series_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace vintrel {

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The common form "-123.456" (at most 15 digits, no exponent), one exact
// division giving the value a full conversion gives (docs/design.md).
// Returns nullptr when the text is not of that form.
inline const char* parseShortDecimal(const char* first, const char* last, double& value) {
  const char* p = first;
  bool negative = false;
  if (p != last && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  std::uint64_t mantissa = 0;
  int digits = 0;
  while (p != last && isDigit(*p)) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    ++digits;
    ++p;
  }
  int scale = 0;
  if (p != last && *p == '.') {
    ++p;
    while (p != last && isDigit(*p)) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      ++digits;
      ++scale;
      ++p;
    }
  }
  if (digits == 0 || digits > 15) return nullptr;
  if (p != last && (*p == 'e' || *p == 'E')) return nullptr;
  value = static_cast<double>(mantissa) / kExactPow10[scale];
  if (negative) value = -value;
  return p;
}

// True when the decimal number [first, last) (digits, an optional point and
// an optional exponent; no sign) lies below 1 in magnitude: its first
// non-zero digit stands after the decimal point once the exponent is applied.
// A number out of the double range is then one that underflows.
bool isBelowOne(const char* first, const char* last) {
  const char* p = first;
  std::int64_t position = 0;  // decimal exponent of the first non-zero digit, plus 1
  bool seenNonZero = false;
  bool afterPoint = false;
  for (; p != last && (isDigit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      afterPoint = true;
    } else if (!seenNonZero && *p == '0') {
      if (afterPoint) --position;
    } else {
      seenNonZero = true;
      if (!afterPoint) ++position;
    }
  }
  if (!seenNonZero) return true;
  std::int64_t exponent = 0;
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool negative = false;
    if (p != last && (*p == '-' || *p == '+')) negative = *p++ == '-';
    constexpr std::int64_t kCap = std::int64_t{1} << 40;  // far beyond any double, no overflow
    for (; p != last && isDigit(*p); ++p) exponent = std::min(kCap, exponent * 10 + (*p - '0'));
    if (negative) exponent = -exponent;
  }
  return position + exponent <= 0;
}

}  // namespace

ValueResult parseValue(const char* first, const char* last, float& out) {
  double quick;
  if (const char* end = parseShortDecimal(first, last, quick)) {
    out = static_cast<float>(quick);
    return {end, ValueError::kNone};
  }
  const char* p = first;
  if (p != last && *p == '+') {
    ++p;  // from_chars takes '-' itself but not '+'
  }
  const char* digits = (p != last && *p == '-' && p == first) ? p + 1 : p;
  // Only digits or a decimal point may start the number: this rejects inf,
  // nan, a doubled sign and every other word.
  if (digits == last || !((*digits >= '0' && *digits <= '9') || *digits == '.')) {
    return {first, ValueError::kNotANumber};
  }
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(p, last, value, std::chars_format::general);
  if (ec == std::errc::invalid_argument) return {first, ValueError::kNotANumber};
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double rounds to 0 like any other tiny value; only a
    // number too large is an error.
    if (!isBelowOne(digits, ptr)) return {ptr, ValueError::kOutOfRange};
    out = *first == '-' ? -0.0f : 0.0f;
    return {ptr, ValueError::kNone};
  }
  if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
    // Rounds to infinity as a float, unless it lies within half an ulp of the
    // largest float; the conversion below decides.
    const float narrowed = static_cast<float>(value);
    if (std::isinf(narrowed)) return {ptr, ValueError::kOutOfRange};
  }
  out = static_cast<float>(value);
  return {ptr, ValueError::kNone};
}

const char* describe(ValueError ec) {
  switch (ec) {
    case ValueError::kNone:
      return "no error";
    case ValueError::kNotANumber:
      return "not a decimal number";
    case ValueError::kOutOfRange:
      return "outside the range of a 32-bit float";
  }
  return "unknown error";
}

std::int64_t countValues(const Line& line) {
  // A value starts at every non-blank byte that follows a blank byte (or the
  // line start). Written without a carried state so the compiler vectorises it.
  const auto* c = reinterpret_cast<const unsigned char*>(line.begin);
  const std::size_t n = static_cast<std::size_t>(line.end - line.begin);
  if (n == 0) return 0;
  std::int64_t count = (c[0] != ' ' && c[0] != '\t') ? 1 : 0;
  for (std::size_t i = 1; i < n; ++i) {
    const bool blank = (c[i] == ' ') | (c[i] == '\t');
    const bool prevBlank = (c[i - 1] == ' ') | (c[i - 1] == '\t');
    count += static_cast<std::int64_t>(prevBlank & !blank);
  }
  return count;
}

bool parseStep(const Line& line, const char*& c, std::int64_t& j, std::int64_t width, float* out, LineFault& fault) {
  const char* const end = line.end;
  while (c != end && isBlank(*c)) ++c;
  if (c == end) return false;
  if (j == width) {
    fault = wrongCount(countValues(line));
    return false;
  }
  const ValueResult r = parseValue(c, end, out[j]);
  if (r.ec != ValueError::kNone || (r.ptr != end && !isBlank(*r.ptr))) {
    const char* tokenEnd = c;
    while (tokenEnd != end && !isBlank(*tokenEnd)) ++tokenEnd;
    fault.kind = LineFault::kBadValue;
    fault.valueError = r.ec == ValueError::kNone ? ValueError::kNotANumber : r.ec;
    fault.token = std::string_view(c, static_cast<std::size_t>(tokenEnd - c));
    return false;
  }
  ++j;
  c = r.ptr;
  return true;
}

LineFault parseSeriesLine(const Line& line, std::int64_t width, float* out) {
  const char* c = line.begin;
  std::int64_t j = 0;
  LineFault fault;
  while (parseStep(line, c, j, width, out, fault)) {
  }
  if (fault.kind != LineFault::kNone) return fault;
  return j != width ? wrongCount(j) : LineFault{};
}

LineFault parseSeriesLineScalar(const Line& line, std::int64_t width, const char* /*readEnd*/, float* out) {
  return parseSeriesLine(line, width, out);
}

}  // namespace vintrel
