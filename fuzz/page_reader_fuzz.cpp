// Fuzz target: a page text through shape detection and loading.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/page_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vintrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PageContainer page;
  std::int64_t len = -1;
  std::int64_t width = -1;
  DatabaseWidth dbWidth;
  try {
    readPageText("fuzz/TS0.txt", text, page, len, width, dbWidth);
    if (static_cast<std::int64_t>(page.size()) != len) std::abort();
    if (len > 0 && page.width() != width) std::abort();
    // The same text again as a later page: its width must agree with itself.
    std::int64_t len2 = -1;
    std::int64_t width2 = -1;
    readPageText("fuzz/TS1.txt", text, page, len2, width2, dbWidth);
    if (len2 != len || width2 != width) std::abort();
  } catch (const VintrelError&) {
  }
  return 0;
}
