/*
 * Turns a fault found on a series line into the exception the user sees; every kind other than a
 * bad value is reported as a wrong count.
 */
#include "pages/database_width.h"

#include "base/error.h"

namespace vintrel {

void throwLineFault(const LineFault& fault, const std::string& file, std::int64_t lineNo, std::int64_t width,
                    const DatabaseWidth& origin) {
  std::string where = file + ":" + std::to_string(lineNo) + ": ";
  if (fault.kind == LineFault::kBadValue) {
    throw VintrelError(where + "bad value " + quoteForMessage(fault.token) + ": " + describe(fault.valueError));
  }
  std::string message =
      where + std::to_string(fault.found) + " values on a series line, expected " + std::to_string(width);
  // The origin has no file name when the width came from an array in memory, and the message then
  // ends at the expected count.
  if (!origin.file.empty()) message += " as on " + origin.file + ":" + std::to_string(origin.line);
  throw VintrelError(message);
}

}  // namespace vintrel
