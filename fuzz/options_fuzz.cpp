// Fuzz target: the option parser over an argument vector made of the input's
// NUL-separated pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vintrel;
  std::vector<std::string> pieces{"vintrel"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  pieces.push_back(current);
  std::vector<const char*> argv;
  for (const auto& p : pieces) argv.push_back(p.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(pieces.size());
  if (!isRunnableArgumentCount(argc)) return 0;
  // Every flag and value is checked as it is read: a bad one must end in a
  // command-line error, never in a crash or another kind of failure.
  Settings settings;
  try {
    parseOptions(argc, argv.data(), settings);
  } catch (const VintrelError& e) {
    if (e.status() != kExitCommandLine) std::abort();
  }
  return 0;
}
