// The line rules of page files, shared by every reader of them.
//
// A page file is text in lines ended by a line feed; a carriage return before
// the line end is dropped, and the last line counts without a line feed. A
// line that holds at least one value is a series line; an empty line, or one
// of blanks and tabs only, is skipped and gets no global index. Values are
// separated by blanks and tabs. Every series line of a database holds the same
// number of values, the width, which the first series line sets.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vintrel {

// Parsing one value of a series. A value too small for a float, or even for a
// double, rounds to 0 (-0 with a minus sign); only one above the float range
// is out of range.

enum class ValueError {
  kNone,
  kNotANumber,  // the text is not wholly a decimal number
  kOutOfRange,  // a decimal number outside the range of a 32-bit float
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

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// One line of a text, without its line feed and a carriage return before it.
struct Line {
  const char* begin;
  const char* end;
};

// Takes the line that starts at `p` out of [p, last) and moves `p` past its
// line feed. Returns false when no text is left.
inline bool nextLine(const char*& p, const char* last, Line& line) {
  if (p == last) return false;
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(last - p)));
  const char* end = nl ? nl : last;
  line.begin = p;
  line.end = (end != p && end[-1] == '\r') ? end - 1 : end;
  p = nl ? nl + 1 : last;
  return true;
}

// True when the line holds at least one value.
inline bool isSeriesLine(const Line& line) {
  for (const char* c = line.begin; c != line.end; ++c) {
    if (!isBlank(*c)) return true;
  }
  return false;
}

// Number of values (runs of characters other than blank and tab) on the line.
std::int64_t countValues(const Line& line);

// What went wrong with a series line.
struct LineFault {
  enum Kind { kNone, kBadValue, kWrongCount } kind = kNone;
  ValueError valueError = ValueError::kNone;  // kBadValue: why
  std::string_view token;                     // kBadValue: the whole token
  std::int64_t found = 0;                     // kWrongCount: values on the line
};

// The fault of a series line holding `found` values, not the width.
inline LineFault wrongCount(std::int64_t found) {
  LineFault fault;
  fault.kind = LineFault::kWrongCount;
  fault.found = found;
  return fault;
}

// Parses a series line of exactly `width` values into out[0 .. width-1].
// Returns a fault and leaves `out` partly written when a token is not a value
// or the line holds another number of values. Allocates nothing. The scalar
// reference of the line parsers below.
LineFault parseSeriesLine(const Line& line, std::int64_t width, float* out);

// Powers of ten exact in double, for the common form "-123.456".
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// One step of parseSeriesLine from `c` (at a blank, a token's start or the
// line's end): skips blanks and parses the next token into out[j], moving `c`
// past it and counting it in `j`. Returns false when the line is done, with
// `fault` filled as parseSeriesLine's on a bad token or one past the width.
bool parseStep(const Line& line, const char*& c, std::int64_t& j, std::int64_t width, float* out, LineFault& fault);

// A line parser: parseSeriesLine's contract, same values bit for bit and same
// faults. REQUIRES: the bytes of [line.begin, readEnd) may be read, and
// line.end <= readEnd.
using SeriesLineKernel = LineFault (*)(const Line& line, std::int64_t width, const char* readEnd, float* out);

// parseSeriesLine with a readEnd it does not need: the line parser of the
// scalar kernels (kernels.h).
LineFault parseSeriesLineScalar(const Line& line, std::int64_t width, const char* readEnd, float* out);
// Values of the common form decoded eight or four at a time with AVX2
// instructions, every other token by parseStep (series_lines_avx2.cpp).
LineFault parseSeriesLineAvx2(const Line& line, std::int64_t width, const char* readEnd, float* out);

}  // namespace vintrel
