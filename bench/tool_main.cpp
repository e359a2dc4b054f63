/*
 * Gives the command-line tools strict number parsing and a common way to turn errors into exit
 * statuses.
 */
#include "bench/tool_main.h"

#include <charconv>
#include <cstring>
#include <iostream>
#include <string>

#include "base/error.h"

namespace vintrel::bench {

std::int64_t parseCount(const char* flag, const char* text, std::int64_t min) {
  std::int64_t value = 0;
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, value);
  // from_chars stops at the first character that does not fit, so "12x" is caught by the end
  // check; empty and overflowing text set ec.
  if (result.ec != std::errc() || result.ptr != end || value < min) {
    std::string message = flag;
    message += ": \"";
    message += text;
    message += "\" is not a whole number of at least ";
    message += std::to_string(min);
    throw VintrelError(message, kExitCommandLine);
  }
  return value;
}

int toolMain(const char* name, int (*run)(int, char**), int argc, char** argv) {
  try {
    // Exceptions of other types pass through to the caller.
    return run(argc, argv);
  } catch (const VintrelError& e) {
    std::cerr << name << ": " << e.what() << std::endl;
    return e.status();
  }
}

}  // namespace vintrel::bench
