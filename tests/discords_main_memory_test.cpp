// MainMemory: the first-pass step of the candidate memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "discords/discord_detector.h"
#include "discords/main_memory.h"
#include "driver/options.h"
#include "kernels/kernels.h"
#include "pages/page_container.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::pageOf;

// A memory for direct calls of processPage (no page is loaded).
MainMemory memoryWith(double threshold, std::int64_t width) {
  return MainMemory("unused/", threshold, 1, 0, -1, width);
}

// Each case runs one page through a fresh memory. A series in range of an element removes that
// element and stays out itself; it is still compared with the rest, so one series can remove
// several.
TEST(ProcessPage, RemovalAndJoiningRules) {
  struct Case {
    const char* what;
    double r;
    std::vector<std::vector<float>> series;
    std::vector<GlobalIndex> elements;  // expected element indices afterwards
    // Sum, over the page's series, of the memory size when each one's turn comes, divided by the
    // number of series and truncated: 0+1 = 1 over 2 gives 0.
    std::int64_t figure;                // expected comparisons per series
  };
  // In range means strictly below r: (0,0) and (3,4) are exactly 5 apart and both stay at r = 5.
  // For the same reason r = 0 removes nothing, not even duplicates at distance 0.
  const std::vector<Case> cases = {
      {"first series always joins", 100.0, {{0, 0}}, {0}, 0},
      {"exact r^2 keeps the element and joins", 5.0, {{0, 0}, {3, 4}}, {0, 1}, 0},  // 0+1 = 1, /2
      {"duplicate removes the first and stays out", 0.5, {{1, 1}, {1, 1}}, {}, 0},
      {"within range of two removes both", 2.0, {{0, 0}, {3, 0}, {1.5, 0}}, {}, 1},  // 0+1+2 = 3, /3
      {"within range of none joins", 1.0, {{0, 0}, {3, 0}, {6, 0}}, {0, 1, 2}, 1},
      {"-r 0 keeps every series, duplicates too", 0.0, {{1, 1}, {1, 1}, {1, 1}, {2, 2}}, {0, 1, 2, 3}, 1},  // 6/4
      {"a negative threshold acts as its absolute value", -0.5, {{1, 1}, {1, 1}}, {}, 0},
      // s0, s1 join; s2 removes s0; s3 joins (memory s1 s3); s4 removes s1:
      // 0+1+2+1+2 = 6 comparisons over 5 series.
      {"removals keep the order of the rest", 2.0, {{0, 0}, {10, 0}, {0.5, 0}, {0.6, 0}, {10.1, 0}}, {3}, 1},
  };
  for (const auto& c : cases) {
    MainMemory m = memoryWith(c.r, 2);
    m.processPage(pageOf(c.series), 0);
    EXPECT_EQ(m.candidateIndices(), c.elements) << c.what;
    EXPECT_EQ(m.candidates().size(), c.elements.size()) << c.what;
    EXPECT_EQ(m.figuresPerPage(), std::vector<std::int64_t>{c.figure}) << c.what;
    EXPECT_EQ(m.sizesPerPage(), std::vector<std::int64_t>{static_cast<std::int64_t>(c.elements.size())}) << c.what;
  }
}

TEST(ProcessPage, IndicesAndFiguresAcrossPages) {
  MainMemory m = memoryWith(0.0, 1);
  m.processPage(pageOf({{1}, {2}, {3}}), 0);
  // The offset is the number of series on earlier pages; an index is offset plus position, so
  // these two become 3 and 4.
  m.processPage(pageOf({{4}, {5}}), 3);
  // Still adds one entry to both per-page lists and leaves the memory as it was; its figure must
  // not come from a division by zero series.
  m.processPage(PageContainer(), 5);  // a page without series
  EXPECT_EQ(m.candidateIndices(), (std::vector<GlobalIndex>{0, 1, 2, 3, 4}));
  EXPECT_EQ(m.sizesPerPage(), (std::vector<std::int64_t>{3, 5, 5}));
  // Page 0: 0+1+2 = 3 over 3; page 1: 3+4 = 7 over 2; the empty page adds 0.
  EXPECT_EQ(m.figuresPerPage(), (std::vector<std::int64_t>{1, 3, 0}));
  EXPECT_EQ(m.candidates().series(4)[0], 5.0f);
}

TEST(ProcessPage, MatchesTheSequentialAlgorithmWithManyRemovals) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 30; ++trial) {
    // r ends in .5 and the values are whole, so no squared distance equals r squared; ties at the
    // exact range are left to the case table above.
    const double r = 0.5 + trial % 5;
    std::uniform_int_distribution<int> value(0, 2 + trial % 7);
    std::uniform_int_distribution<int> pageLen(0, 40);
    MainMemory m = memoryWith(r, 3);
    testing::ReferenceFirstPass ref;
    GlobalIndex offset = 0;
    for (int k = 0; k < 4; ++k) {
      std::vector<std::vector<float>> rows(static_cast<std::size_t>(pageLen(rng)));
      for (auto& row : rows) row = {float(value(rng)), float(value(rng)), float(value(rng))};
      PageContainer page;
      page.reset(3);
      for (const auto& row : rows) page.append(row.data());
      m.processPage(page, offset);
      ref.processPage(page, offset, r);
      // Counts every series of the page, removed or not, since indices refer to the whole
      // database.
      offset += static_cast<GlobalIndex>(rows.size());
    }
    // Must come before the element loop: a mismatch ends the test here, before series(p) could be
    // asked for a position the memory lacks.
    ASSERT_EQ(m.candidateIndices(), ref.indices) << "trial " << trial;
    ASSERT_EQ(m.figuresPerPage(), ref.figures) << "trial " << trial;
    for (std::size_t p = 0; p < ref.elements.size(); ++p) {
      for (std::size_t j = 0; j < 3; ++j) ASSERT_EQ(m.candidates().series(p)[j], ref.elements[p][j]);
    }
  }
}

}  // namespace
}  // namespace vintrel
