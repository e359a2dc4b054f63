// Fuzz target: the sample reader over a page text, with wanted indices taken
// from the first bytes of the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pages/page_reader.h"
#include "support/page_text.h"
#include "threshold/sample_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vintrel;
  if (size < 1) return 0;
  // First byte: a stride; wanted = every stride-th series line.
  const unsigned stride = data[0] % 7 + 1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<GlobalIndex> wanted;
  for (GlobalIndex g = 0; g < 4096; g += stride) wanted.push_back(g);
  SampleScan scan;
  PageContainer sample;
  try {
    extractSeriesFromText("fuzz/TS0.txt", text, wanted, scan, sample);
    if (sample.size() != scan.position) std::abort();
    // The loader must agree: same series count, same values at the wanted lines.
    PageContainer page;
    std::int64_t len = -1;
    std::int64_t width = -1;
    DatabaseWidth dbWidth;
    testing::readPageText("fuzz/TS0.txt", text, page, len, width, dbWidth);
    if (len != scan.linecounter) std::abort();
    for (std::size_t j = 0; j < sample.size(); ++j) {
      const float* a = sample.series(j);
      const float* b = page.series(static_cast<std::size_t>(wanted[j]));
      for (std::int64_t v = 0; v < width; ++v) {
        if (a[v] != b[v]) std::abort();
      }
    }
  } catch (const VintrelError&) {
  }
  return 0;
}
