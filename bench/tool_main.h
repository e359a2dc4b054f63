// What the command-line tools of bench/ share.
#pragma once

#include <cstdint>

namespace vintrel::bench {

// The value of `flag`: a whole decimal number of at least `min`. Throws
// VintrelError (status 2) "<flag>: \"<text>\" is not a whole number of at
// least <min>".
std::int64_t parseCount(const char* flag, const char* text, std::int64_t min);

// Runs run(argc, argv) and returns its status; a VintrelError becomes one
// line "<name>: <message>" on standard error and its status.
int toolMain(const char* name, int (*run)(int, char**), int argc, char** argv);

}  // namespace vintrel::bench
