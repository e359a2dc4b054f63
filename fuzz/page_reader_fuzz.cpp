// Fuzz target: a page text through shape detection and loading, with every
// line parser: the same series bit for bit and the same error line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "kernels/kernels.h"
#include "pages/database_width.h"
#include "pages/page_reader.h"
#include "support/page_text.h"

namespace {

struct Outcome {
  std::string error;
  std::vector<float> values;
};

Outcome load(std::string_view text) {
  using namespace vintrel;
  Outcome o;
  PageContainer page;
  std::int64_t len = -1;
  std::int64_t width = -1;
  DatabaseWidth dbWidth;
  try {
    testing::readPageText("fuzz/TS0.txt", text, page, len, width, dbWidth);
    if (static_cast<std::int64_t>(page.size()) != len) std::abort();
    if (len > 0 && page.width() != width) std::abort();
    for (std::size_t i = 0; i < page.size(); ++i)
      o.values.insert(o.values.end(), page.series(i), page.series(i) + width);
    // The same text again as a later page: its width must agree with itself.
    std::int64_t len2 = -1;
    std::int64_t width2 = -1;
    testing::readPageText("fuzz/TS1.txt", text, page, len2, width2, dbWidth);
    if (len2 != len || width2 != width) std::abort();
  } catch (const VintrelError& e) {
    o.error = e.what();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vintrel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Outcome reference = [&] {
    KernelScope scope(InstructionSet::kScalar);
    return load(text);
  }();
  for (InstructionSet set : {InstructionSet::kAvx2}) {
    if (!kernelsOf(set).supported()) continue;
    KernelScope scope(set);
    const Outcome o = load(text);
    if (o.error != reference.error || o.values.size() != reference.values.size()) std::abort();
    if (!o.values.empty() &&
        std::memcmp(o.values.data(), reference.values.data(), o.values.size() * sizeof(float)) != 0) {
      std::abort();
    }
  }
  return 0;
}
