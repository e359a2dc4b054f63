// Fuzz target: the input repeated into a page file past the sizes at which
// pages are read in parts by several threads and parsed in parallel. The
// parallel read and parse, of the loader and of the sample reader, must give
// exactly what one thread gives from the same text: the same series, or the
// same error.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/threads.h"
#include "load_outcome.h"
#include "pages/page_reader.h"
#include "support/page_text.h"
#include "threshold/sample_reader.h"

namespace {

using namespace vintrel;

// Past the size from which a text is parsed in parts (4 MiB), and past the
// one from which a file is read in parts (16 MiB).
constexpr std::size_t kParsedInParts = (4u << 20) + 4096;
constexpr std::size_t kReadInParts = (16u << 20) + 4096;

using fuzzing::loadOutcome;

std::string sampleOutcome(std::string_view text, const std::vector<GlobalIndex>& wanted) {
  SampleScan scan;
  PageContainer sample;
  try {
    extractSeriesFromText("fuzz/TS0.txt", text, wanted, scan, sample);
  } catch (const VintrelError& e) {
    return std::string("error ") + e.what();
  }
  std::string out = std::to_string(scan.linecounter) + " " + std::to_string(sample.size()) + " ";
  if (!sample.empty()) out.append(reinterpret_cast<const char*>(sample.series(0)), sample.size() * sample.width() * 4);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: which path, and where the wanted indices start. Reading a
  // file of 16 MiB costs much more than parsing 4 MiB, so only one input in
  // four takes that path.
  const bool fromFile = data[0] % 4 == 0;
  const std::string_view piece(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t target = fromFile ? kReadInParts : kParsedInParts;
  std::string text;
  text.reserve(target + size + 1);
  while (text.size() < target) {
    text += piece;
    if (piece.back() != '\n') text += '\n';
  }
  std::vector<GlobalIndex> wanted;
  for (GlobalIndex g = data[0] % 5; g < 200000; g += 97) wanted.push_back(g);

  static const std::string dir = [] {
    char name[] = "/tmp/vintrel-large-page-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    return std::string(name) + "/";
  }();
  const std::string file = pageFileName(dir, 0);
  if (fromFile) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) std::abort();
  }
  const auto loadText = [&](PageContainer& p, std::int64_t& l, std::int64_t& w, DatabaseWidth& d) {
    testing::readPageText(file, text, p, l, w, d);
  };

  setThreadCount(1);
  const std::string one = loadOutcome(loadText);
  const std::string oneSample = sampleOutcome(text, wanted);
  setThreadCount(4);
  const std::string many = fromFile ? loadOutcome([&](PageContainer& p, std::int64_t& l, std::int64_t& w,
                                                      DatabaseWidth& d) { loadPageOf(dir.c_str(), 0, p, l, w, d); })
                                    : loadOutcome(loadText);
  const std::string manySample = sampleOutcome(text, wanted);
  if (one != many || oneSample != manySample) std::abort();
  return 0;
}
