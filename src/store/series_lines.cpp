/*
 * Splits a series line at blanks and either counts its values or parses them against an expected
 * width. Parsing reports problems as a LineFault instead of throwing, so a caller can scan several
 * stretches of text at once and turn a chosen fault into an exception afterwards.
 */
#include "store/series_lines.h"

#include "base/error.h"

namespace vintrel {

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
    // "1.5  2" counts one for the line start and one where '2' follows a blank, giving 2.
    count += static_cast<std::int64_t>(prevBlank & !blank);
  }
  return count;
}

LineFault parseSeriesLine(const Line& line, std::int64_t width, float* out) {
  const char* c = line.begin;
  const char* const end = line.end;
  std::int64_t j = 0;
  while (true) {
    while (c != end && isBlank(*c)) ++c;
    if (c == end) break;
    // A token beyond the width is counted, not parsed: with width 3, "1 2 3 x" reports 4 values,
    // not a bad one.
    if (j == width) {
      LineFault fault;
      fault.kind = LineFault::kWrongCount;
      fault.found = countValues(line);
      return fault;
    }
    float value;
    const ValueResult r = parseValue(c, end, value);
    // A number must end at a blank or the line end: "1.5abc" parses as 1.5 but stops at 'a', so
    // the whole token is refused.
    if (r.ec != ValueError::kNone || (r.ptr != end && !isBlank(*r.ptr))) {
      const char* tokenEnd = c;
      while (tokenEnd != end && !isBlank(*tokenEnd)) ++tokenEnd;
      LineFault fault;
      fault.kind = LineFault::kBadValue;
      fault.valueError = r.ec == ValueError::kNone ? ValueError::kNotANumber : r.ec;
      // The token points into the line's text, which must outlive the fault.
      fault.token = std::string_view(c, static_cast<std::size_t>(tokenEnd - c));
      return fault;
    }
    out[j++] = value;
    c = r.ptr;
  }
  if (j != width) {
    LineFault fault;
    fault.kind = LineFault::kWrongCount;
    fault.found = j;
    return fault;
  }
  return {};
}

void throwLineFault(const LineFault& fault, const std::string& file, std::int64_t lineNo, std::int64_t width,
                    const DatabaseWidth& origin) {
  std::string where = file + ":" + std::to_string(lineNo) + ": ";
  if (fault.kind == LineFault::kBadValue) {
    throw VintrelError(where + "bad value " + quoteForMessage(fault.token) + ": " + describe(fault.valueError));
  }
  std::string message = where + std::to_string(fault.found) + " values on a series line, expected " +
                        std::to_string(width);
  // A width taken from a database in memory has no file, so there is no line to cite.
  if (!origin.file.empty()) message += " as on " + origin.file + ":" + std::to_string(origin.line);
  throw VintrelError(message);
}

}  // namespace vintrel
