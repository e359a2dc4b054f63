// Parsing one value of a series.
//
// A value is a complete decimal number: an optional sign, digits with an
// optional decimal point, an optional exponent (e or E, optional sign, digits),
// of any length. It is converted to double, then rounded to the nearest float.
// Words such as nan and inf, hexadecimal forms and values outside the float
// range are rejected.
#pragma once

namespace vintrel {

enum class ValueError {
  kNone,
  kNotANumber,   // the text is not wholly a decimal number
  kOutOfRange,   // a decimal number outside the range of a 32-bit float
};

struct ValueResult {
  const char* ptr;  // where parsing stopped
  ValueError ec;
};

// Parses the longest decimal number at the start of [first, last) into `out`.
// On kNone, `ptr` is the first character after the number, which the caller
// checks is a separator; `out` is unchanged on an error. Allocates nothing.
ValueResult parseValue(const char* first, const char* last, float& out);

// Text of an error for messages ("not a decimal number").
const char* describe(ValueError ec);

}  // namespace vintrel
