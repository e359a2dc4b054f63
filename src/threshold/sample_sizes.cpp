/*
 * Judges the sizes of an estimate at two points: checkSampleSizes looks at the numbers alone, and
 * checkDatabaseHolds compares -n with the series count that the pass over the pages has found.
 */
#include "threshold/sample_sizes.h"

#include <charconv>
#include <cmath>

#include "base/error.h"

namespace vintrel {

namespace {

// Infinity equals its own floor, so the finite test is what turns it away.
bool isWhole(double x) { return std::isfinite(x) && std::floor(x) == x; }

}  // namespace

std::string shortestText(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

void checkSampleSizes(double dbSize, double sampleSize) {
  if (!isWhole(dbSize) || !isWhole(sampleSize) || !(2 <= sampleSize) || !(sampleSize <= dbSize)) {
    std::string message = "-n and -z must be whole numbers with 2 <= -z <= -n: got -n ";
    message += shortestText(dbSize);
    message += " -z ";
    message += shortestText(sampleSize);
    throw VintrelError(message, kExitCommandLine);
  }
  // Only whole sizes in the right order get here: -n 1e300 -z 3 passes the test above and fails
  // this one.
  if (dbSize > kMaxDatabaseSize) {
    std::string message = "-n ";
    message += shortestText(dbSize);
    message += " is too large: at most 9007199254740992 series";
    throw VintrelError(message, kExitCommandLine);
  }
}

void checkDatabaseHolds(double dbSize, GlobalIndex found, int numPages) {
  if (dbSize <= static_cast<double>(found)) return;
  std::string message = "-n ";
  message += shortestText(dbSize);
  message += " exceeds the ";
  message += std::to_string(found);
  message += " series found in the ";
  // A negative -p counts as 0 files read, while the bracket shows it as given.
  message += std::to_string(numPages > 0 ? numPages : 0);
  message += " page files read (-p ";
  message += std::to_string(numPages);
  message += ")";
  throw VintrelError(message, kExitFailure);
}

}  // namespace vintrel
