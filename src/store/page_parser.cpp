#include "store/page_parser.h"

namespace vintrel {

std::int64_t countSeriesLines(const char* first, const char* last) {
  std::int64_t count = 0;
  const char* p = first;
  Line line;
  while (nextLine(p, last, line)) {
    if (isSeriesLine(line)) ++count;
  }
  return count;
}

void parsePageText(const char* first, const char* last, const std::string& fileName, std::int64_t width,
                   std::int64_t count, float* out, const DatabaseWidth& origin) {
  const char* p = first;
  Line line;
  std::int64_t lineNo = 0;
  std::int64_t done = 0;
  while (done < count && nextLine(p, last, line)) {
    ++lineNo;
    if (!isSeriesLine(line)) continue;
    const LineFault fault = parseSeriesLine(line, width, out + done * width);
    if (fault.kind != LineFault::kNone) throwLineFault(fault, fileName, lineNo, width, origin);
    ++done;
  }
}

}  // namespace vintrel
