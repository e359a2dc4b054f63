// Fuzz target: a page file loaded a part at a time through small read
// buffers, cut into few or many ranges, on one or several threads, must give
// exactly what the whole text parsed at once gives: the same series, or the
// same error line.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/threads.h"
#include "load_outcome.h"
#include "pages/page_reader.h"
#include "pages/page_stream.h"
#include "support/page_text.h"

namespace {

using namespace vintrel;

using fuzzing::loadOutcome;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: the buffer's size (1 to 64 bytes) and the thread count;
  // second: the number of ranges (1 to 256).
  const std::size_t buffer = 1 + data[0] % 64;
  const int threads = data[0] >= 128 ? 4 : 1;
  const std::size_t ranges = 1 + data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  static const std::string dir = [] {
    char name[] = "/tmp/vintrel-page-stream-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    return std::string(name) + "/";
  }();
  const std::string file = pageFileName(dir, 0);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) std::abort();
  }
  setThreadCount(1);
  const std::string whole = loadOutcome([&](PageContainer& p, std::int64_t& l, std::int64_t& w, DatabaseWidth& d) {
    testing::readPageText(file, text, p, l, w, d);
  });
  setThreadCount(threads);
  PageStreamScope scope(buffer, ranges);
  const std::string streamed = loadOutcome([&](PageContainer& p, std::int64_t& l, std::int64_t& w, DatabaseWidth& d) {
    loadPageOf(dir.c_str(), 0, p, l, w, d);
  });
  if (whole != streamed) std::abort();
  return 0;
}
