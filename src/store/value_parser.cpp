#include "store/value_parser.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vintrel {

ValueResult parseValue(const char* first, const char* last, float& out) {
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
  if (ec == std::errc::result_out_of_range) return {ptr, ValueError::kOutOfRange};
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

}  // namespace vintrel
