/*
 * Picks the default memory bound, multiplies counts into bytes and words the error for passing the
 * bound, with the largest 64-bit value standing for no bound throughout.
 */
#include "base/memory_bound.h"

#include <unistd.h>

#include <cstdio>

#include "base/error.h"

namespace vintrel {

std::int64_t defaultMemoryBound() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a figure it cannot tell.
  if (pages <= 0 || pageSize <= 0) return kNoMemoryBound;
  return bytesOf(pages, pageSize) / 2;
}

std::string mibText(std::int64_t bytes) {
  if (bytes == kNoMemoryBound) return "unbounded";
  constexpr std::int64_t kMiB = std::int64_t{1} << 20;
  char text[64];
  if (bytes % kMiB == 0) {
    std::snprintf(text, sizeof text, "%lld MiB", static_cast<long long>(bytes / kMiB));
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
  }
  return text;
}

std::int64_t bytesOf(std::int64_t count, std::int64_t itemBytes) {
  if (count <= 0 || itemBytes <= 0) return 0;
  // Dividing first keeps the test itself from overflowing: with 8-byte items, a count of 2^60
  // exceeds the quotient 2^60 - 1 and saturates.
  if (count > kNoMemoryBound / itemBytes) return kNoMemoryBound;
  return count * itemBytes;
}

void throwAboveMemoryBound(const std::string& held, std::int64_t maxMemory, const std::string& advice) {
  std::string message = held;
  message += ", above --max-memory ";
  message += mibText(maxMemory);
  message += ": ";
  message += advice;
  throw MemoryBoundError(message, kExitFailure);
}

}  // namespace vintrel
