// The thread count of a run, and splitting text among threads.
#pragma once

#include <cstddef>
#include <vector>

namespace vintrel {

// Threads that parallel steps use: every hardware thread unless
// setThreadCount chose another number. 1 means the main thread alone.
int threadCount();
// Sets the thread count; n < 1 restores the default.
void setThreadCount(int n);

// Splits [first, last) into at most `parts` consecutive pieces that each end
// just after a line feed (the last one at `last`). Returns the part bounds:
// part i is [bounds[i], bounds[i+1]). Pieces are never empty.
std::vector<const char*> splitAtLines(const char* first, const char* last, std::size_t parts);

// How many parts to split a text of `bytes` into for the current thread
// count: 1 below a few MiB, where one thread is faster.
std::size_t textParts(std::size_t bytes);

}  // namespace vintrel
