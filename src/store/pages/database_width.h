// The width of a database, which its first series line sets, and the
// message of a series line that breaks the line rules (kernels/series_lines.h).
#pragma once

#include <cstdint>
#include <string>

#include "kernels/series_lines.h"

namespace vintrel {

// Where the width of a database comes from: the first series line read.
struct DatabaseWidth {
  std::int64_t width = -1;  // -1 until the first series line is seen
  std::string file;
  std::int64_t line = 0;
};

// Throws the VintrelError for `fault` on line `lineNo` (from 1) of `file`:
//   "<file>:<line>: bad value \"abc\": not a decimal number"
//   "<file>:<line>: 3 values on a series line, expected 4 as on <file0>:<line0>"
[[noreturn]] void throwLineFault(const LineFault& fault, const std::string& file, std::int64_t lineNo,
                                 std::int64_t width, const DatabaseWidth& origin);

}  // namespace vintrel
