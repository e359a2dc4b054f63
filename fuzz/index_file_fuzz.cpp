// Fuzz target: one line of the index file of the listed-series search.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nnsearch/index_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vintrel;
  const char* first = reinterpret_cast<const char*>(data);
  const char* last = first + size;
  GlobalIndex out = -7;
  const IndexLineStatus status = parseIndexLine(first, last, out);
  if (status == IndexLineStatus::kIndex) {
    if (out < 0) std::abort();
    // The index is the line's one number: its decimal form stands in the line.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, out);
    if (std::string_view(first, size).find(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf))) ==
        std::string_view::npos) {
      std::abort();
    }
  } else if (out != -7) {
    std::abort();
  }
  return 0;
}
