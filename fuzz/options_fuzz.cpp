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
  Settings settings;
  parseOptions(argc, argv.data(), settings);
  // The value checks of the long options, each on its own.
  const auto check = [](auto parse, const char* text) {
    if (text == nullptr) return;
    try {
      parse(text);
    } catch (const VintrelError& e) {
      if (e.status() != kExitCommandLine) std::abort();
    }
  };
  check(parseSeed, settings.seedText);
  check(parseMaxMemory, settings.maxMemoryText);
  check(parseProgressMode, settings.progressText);
  check(parseThreads, settings.threadsText);
  return 0;
}
