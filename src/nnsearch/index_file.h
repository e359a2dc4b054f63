// The index file of the listed-series search: one global index per line.
//
// A line holds one non-negative decimal integer, with blanks or tabs around it
// allowed. A line that is empty or holds only blanks and tabs lists nothing,
// so a final line break adds no index. Lines may be of any length; a carriage
// return before the line feed is dropped.
#pragma once

#include <string>
#include <vector>

#include "base/types.h"

namespace vintrel {

enum class IndexLineStatus {
  kIndex,       // the line holds one index, stored in `out`
  kBlank,       // empty, or blanks and tabs only: no index
  kNotAnIndex,  // anything else: letters, a sign, a fraction, two numbers
  kTooLarge,    // digits only, but above the largest 64-bit global index
};

// Parses the line [first, last) (without its line end). On kIndex, `out` is
// the index; otherwise `out` is unchanged. Allocates nothing and reads no byte
// outside [first, last).
IndexLineStatus parseIndexLine(const char* first, const char* last, GlobalIndex& out);

// Reads the index file at `path` and returns its indices in file order, one
// per non-blank line. Throws VintrelError (status 1):
//   "cannot open index file \"<path>\": <reason>" (or "cannot read ...")
//   "<path>:<line>: not a global index: \"7abc\""
//   "<path>:<line>: global index too large: \"99999999999999999999\""
std::vector<GlobalIndex> readIndexFile(const std::string& path);

}  // namespace vintrel
