// Standard input, output and error of a vintrel process.
#pragma once

namespace vintrel {

// Opens /dev/null on each of descriptors 0, 1 and 2 that the caller left
// closed (`vintrel ... >&-`), so that no file the run opens later, its lock
// file or a report, takes one of their numbers and receives console lines or
// warnings. Call it first in main, before anything is opened. Never fails:
// where /dev/null cannot be opened the descriptor stays closed.
void openClosedStandardStreams();

}  // namespace vintrel
