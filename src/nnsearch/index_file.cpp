/*
 * Turns a text file of global indices into a vector, one line at a time. The line parser only
 * classifies a line and converts its digits; the file reader decides what each status means,
 * passing over blank lines and throwing with path and line number on bad ones. Order and
 * duplicates are kept as they stand in the file.
 */
#include "nnsearch/index_file.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "base/error.h"
#include "io/file_text.h"
#include "kernels/series_lines.h"

namespace vintrel {

IndexLineStatus parseIndexLine(const char* first, const char* last, GlobalIndex& out) {
  const char* c = first;
  while (c != last && isBlank(*c)) ++c;
  if (c == last) return IndexLineStatus::kBlank;
  constexpr GlobalIndex kMax = std::numeric_limits<GlobalIndex>::max();
  GlobalIndex value = 0;
  bool tooLarge = false;
  const char* const digits = c;
  while (c != last && *c >= '0' && *c <= '9') {
    const int d = *c - '0';
    // Tests before multiplying, so value never overflows. If the largest index were 127, 12
    // followed by 7 would pass, as (127 - 7) / 10 is 12, but 12 followed by 8 would not, as 119 /
    // 10 is 11.
    if (value > (kMax - d) / 10) {
      tooLarge = true;
    } else {
      value = value * 10 + d;
    }
    // Scanning goes on after an overflow, so a long number with a letter behind it is reported as
    // not an index rather than as too large.
    ++c;
  }
  if (c == digits) return IndexLineStatus::kNotAnIndex;
  while (c != last && isBlank(*c)) ++c;
  if (c != last) return IndexLineStatus::kNotAnIndex;
  if (tooLarge) return IndexLineStatus::kTooLarge;
  out = value;
  return IndexLineStatus::kIndex;
}

namespace {

// The line without the blanks and tabs around it, for messages.
std::string_view trimmed(const Line& line) {
  const char* b = line.begin;
  const char* e = line.end;
  while (b != e && isBlank(*b)) ++b;
  while (e != b && isBlank(e[-1])) --e;
  return {b, static_cast<std::size_t>(e - b)};
}

}  // namespace

std::vector<GlobalIndex> readIndexFile(const std::string& path) {
  const FileText text = readWholeFile(path, "index file");
  std::vector<GlobalIndex> inds;
  const char* p = text.data.get();
  const char* const last = p + text.size;
  Line line;
  std::int64_t lineNo = 0;
  while (nextLine(p, last, line)) {
    // Counted before blank lines are passed over, so messages give the line's real place in the
    // file.
    ++lineNo;
    GlobalIndex ind = 0;
    const IndexLineStatus status = parseIndexLine(line.begin, line.end, ind);
    if (status == IndexLineStatus::kBlank) continue;
    if (status != IndexLineStatus::kIndex) {
      std::string message = path;
      message += ":";
      message += std::to_string(lineNo);
      message += status == IndexLineStatus::kTooLarge ? ": global index too large: " : ": not a global index: ";
      message += quoteForMessage(trimmed(line));
      throw VintrelError(message, kExitFailure);
    }
    inds.push_back(ind);
  }
  return inds;
}

}  // namespace vintrel
