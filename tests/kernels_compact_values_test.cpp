// Keeping a page's values in 16 bits: kept exactly when every value is a
// short decimal of one scale, refused otherwise.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/threads.h"
#include "kernels/compact_values.h"
#include "kernels/kernels.h"
#include "pages/page_reader.h"
#include "support/kernel_sets.h"
#include "support/page_text.h"

namespace vintrel {
namespace {

PageContainer parsed(const std::string& text) {
  PageContainer page;
  std::int64_t len = -1, width = -1;
  DatabaseWidth dbWidth;
  testing::readPageText("TS0.txt", text, page, len, width, dbWidth);
  return page;
}

// The kernels over a page's values.
bool compactPage(const PageContainer& page, CompactValues& out) {
  return compactValues(page.series(0), page.size(), page.width(), out);
}
void expandPage(const CompactValues& in, PageContainer& page) {
  releasePage(page);
  page.reset(in.width, in.count);
  expandValues(in, page.appendSeries(in.count));
}

// Runs `check` with the loops of every instruction set this processor runs:
// each keeps and writes back the same values.
template <class Check>
void onEveryKernelSet(const Check& check) {
  for (const InstructionSet set : testing::supportedSets()) {
    SCOPED_TRACE(kernelsOf(set).name);
    const KernelScope scope(set);
    check();
  }
}

std::vector<std::uint32_t> bitsOf(const PageContainer& page) {
  std::vector<std::uint32_t> bits;
  for (std::size_t i = 0; i < page.size(); ++i)
    for (std::int64_t j = 0; j < page.width(); ++j) bits.push_back(std::bit_cast<std::uint32_t>(page.series(i)[j]));
  return bits;
}

TEST(CompactValues, KeptBitForBitOrRefused) {
  struct Case {
    const char* what;
    std::string text;
    int scale;  // -1: refused
  };
  const std::vector<Case> cases = {
      {"integers", "1 -2\n30000 -32767\n", 0},
      {"three decimals", "-0.833 0.100\n-1.588 32.767\n", 3},
      {"minus zero", "-0.000 0.000\n-0 1.5\n", 1},
      {"four decimals", "0.0001 -3.2767\n", 4},
      {"decimals of several scales take the largest", "0.5 0.25\n0.125 1\n", 3},
      {"too large for 16 bits", "1 2\n32768 0\n", -1},
      {"too large at its scale", "0.001 32.768\n", -1},
      {"five decimals", "0.00001 1\n", -1},
      {"an exponent beyond the scales", "1e-7 1\n", -1},
      {"a long mantissa", "0.1234567 1\n", -1},
      {"an empty page", "\n", 0},
  };
  onEveryKernelSet([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const PageContainer page = parsed(c.text);
      CompactValues kept;
      ASSERT_EQ(compactPage(page, kept), c.scale >= 0);
      if (c.scale < 0) {
        EXPECT_FALSE(kept.kept());
        continue;
      }
      EXPECT_EQ(kept.scale, c.scale);
      EXPECT_EQ(kept.bytes(), compactBytes(page.size(), page.width()));
      PageContainer back;
      expandPage(kept, back);
      EXPECT_EQ(back.size(), page.size());
      EXPECT_EQ(back.width(), page.width());
      EXPECT_EQ(bitsOf(back), bitsOf(page));
    }
  });
}

TEST(CompactValues, EveryShortDecimalIsKeptAsItParses) {
  // Every m / 10^s a page can hold, as text: the parser's float is kept, at
  // scale s or below, and written back bit for bit.
  for (int s = 0; s <= 4; ++s) {
    std::string text;
    int inLine = 0;
    for (int m = -32767; m <= 32767; ++m) {
      char token[24];
      const int a = std::abs(m);
      const int p = s == 0 ? 1 : s == 1 ? 10 : s == 2 ? 100 : s == 3 ? 1000 : 10000;
      if (s == 0) {
        std::snprintf(token, sizeof token, "%d", m);
      } else {
        std::snprintf(token, sizeof token, "%s%d.%0*d", m < 0 ? "-" : "", a / p, s, a % p);
      }
      text += token;
      text += ++inLine == 65 ? "\n" : " ";
      if (inLine == 65) inLine = 0;
    }
    // 65,535 values: 1,008 full lines of 65 and the last of 15, cut to whole
    // lines of 65.
    text.resize(text.rfind('\n') + 1);
    SCOPED_TRACE("scale " + std::to_string(s));
    onEveryKernelSet([&] {
      const PageContainer page = parsed(text);
      CompactValues kept;
      ASSERT_TRUE(compactPage(page, kept));
      EXPECT_LE(kept.scale, s);
      PageContainer back;
      expandPage(kept, back);
      EXPECT_EQ(bitsOf(back), bitsOf(page));
    });
  }
}

TEST(CompactValues, ManyRandomDecimalsOnAnyThreads) {
  // A page of 3-decimal values as a z-normalised page holds them, in
  // stretches kept on several threads; one value of four decimals, or too
  // large for 16 bits, anywhere refuses the page, also in a series the
  // sample taken first passes over (the last of 3,000: every other one is
  // sampled, from the first).
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> digits(-9999, 9999);
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    for (int j = 0; j < 64; ++j) {
      const int m = digits(rng);
      char token[16];
      std::snprintf(token, sizeof token, "%s%d.%03d", m < 0 ? "-" : "", std::abs(m) / 1000, std::abs(m) % 1000);
      text += token;
      text += j + 1 < 64 ? " " : "\n";
    }
  }
  onEveryKernelSet([&] {
    for (const int threads : {1, 4}) {
      const ThreadCountScope scope(threads);
      const PageContainer page = parsed(text);
      CompactValues kept;
      ASSERT_TRUE(compactPage(page, kept));
      EXPECT_EQ(kept.scale, 3);
      PageContainer back;
      expandPage(kept, back);
      EXPECT_EQ(bitsOf(back), bitsOf(page));

      // The last value of the last line, of four decimals or too large.
      for (const char* last : {"0.0005", "32.768"}) {
        const PageContainer refused = parsed(text.substr(0, text.rfind(' ') + 1) + last + "\n");
        EXPECT_FALSE(compactPage(refused, kept)) << last;
        EXPECT_FALSE(kept.kept()) << last;
      }
    }
  });
}

// A page of more than 32 MiB of floats is written back past the caches, on
// each thread's share: every value bit for bit, -0 and the ends of the range
// among them, at the page's start, at its end and where the shares meet.
TEST(CompactValues, APageLargerThanTheCachesComesBackBitForBit) {
  constexpr std::int64_t width = 128;
  constexpr std::size_t series = 66000;  // 33.8 MB of floats
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> digits(-32767, 32767);
  PageContainer page;
  page.reset(width, series);
  std::vector<float> row(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < series; ++i) {
    for (float& v : row) v = static_cast<float>(static_cast<double>(digits(rng)) / 1000.0);
    if (i == 0 || i + 1 == series || i % 4099 == 0) {
      row[0] = -0.0f;
      row[1] = -32.767f;
      row[static_cast<std::size_t>(width) - 1] = 32.767f;
    }
    page.append(row.data());
  }
  onEveryKernelSet([&] {
    for (const int threads : {1, 4}) {
      const ThreadCountScope scope(threads);
      CompactValues kept;
      ASSERT_TRUE(compactPage(page, kept));
      EXPECT_EQ(kept.scale, 3);
      PageContainer back;
      expandPage(kept, back);
      EXPECT_EQ(bitsOf(back), bitsOf(page)) << threads << " threads";
    }
  });
}

}  // namespace
}  // namespace vintrel
