// The bound on what a run holds besides the current page (--max-memory).
//
// The candidate memory of -t 1, the sample of -t 0 and the listed series of
// -t 2 are each checked against it; a run that would pass it stops with an
// error that says what it held, so that a bad setting ends in a message and
// not in the system's out-of-memory killer.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "base/error.h"

namespace vintrel {

// No bound: what a worker holds when none is given to it.
inline constexpr std::int64_t kNoMemoryBound = std::numeric_limits<std::int64_t>::max();

// Half of the machine's physical memory in bytes; kNoMemoryBound when the
// system does not tell its size.
std::int64_t defaultMemoryBound();

// `bytes` in MiB for messages: "64 MiB" for a whole number of MiB, otherwise
// one decimal ("62.1 MiB"); "unbounded" for kNoMemoryBound.
std::string mibText(std::int64_t bytes);

// Bytes of `count` items of `itemBytes` each, saturating at kNoMemoryBound
// instead of overflowing.
std::int64_t bytesOf(std::int64_t count, std::int64_t itemBytes);

// The error of a run that would pass --max-memory, so that a caller that can
// do with less (a search that may take a larger range) tells it apart.
class MemoryBoundError : public VintrelError {
 public:
  explicit MemoryBoundError(const std::string& message, int status = kExitFailure)
      : VintrelError(message, status, ErrorKind::kMemoryBound) {}
};

// Throws the MemoryBoundError (exit status 1) of a run that would pass the bound:
//   "<held>, above --max-memory <maxMemory as mibText>: <advice>"
// where `held` says what the run holds or needs.
[[noreturn]] void throwAboveMemoryBound(const std::string& held, std::int64_t maxMemory, const std::string& advice);

}  // namespace vintrel
