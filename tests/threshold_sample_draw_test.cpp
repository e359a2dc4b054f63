// The random sample: distinct indices, ascending, uniform over all subsets,
// reproducible from a seed, reaching the whole index range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "threshold/sample_draw.h"

namespace vintrel {
namespace {

std::vector<GlobalIndex> draw(GlobalIndex dbSize, GlobalIndex sampleSize, std::uint64_t seed) {
  std::vector<GlobalIndex> list;
  drawSampleIndices(dbSize, sampleSize, seed, list);
  return list;
}

// The draw by a product of two 15-bit values of a 32-bit linear congruential
// generator, modulo the shrinking candidate list. Kept here to show that the
// uniformity bound below catches a biased sampler.
std::vector<GlobalIndex> productDraw(GlobalIndex dbSize, GlobalIndex sampleSize, std::uint32_t seed) {
  std::vector<GlobalIndex> candidates;
  for (GlobalIndex k = 0; k < dbSize; ++k) candidates.push_back(k);
  std::uint32_t state = seed;
  auto next = [&state] {
    state = state * 214013u + 2531011u;
    return static_cast<std::int32_t>((state >> 16) & 0x7fff);
  };
  std::vector<GlobalIndex> picked;
  for (GlobalIndex t = 0; t < sampleSize; ++t) {
    const std::int32_t r1 = next();
    const std::int32_t r2 = next();
    const auto p = static_cast<std::size_t>((r1 * r2) % static_cast<std::int32_t>(candidates.size()));
    picked.push_back(candidates[p]);
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(p));
  }
  std::sort(picked.begin(), picked.end());
  return picked;
}

// Largest relative deviation of any subset's frequency from its expectation,
// over `trials` draws with seeds 0 .. trials-1.
template <class Draw>
double worstSubsetDeviation(GlobalIndex n, GlobalIndex k, int trials, std::size_t subsets, Draw&& drawOne) {
  std::map<std::vector<GlobalIndex>, int> freq;
  for (int s = 0; s < trials; ++s) ++freq[drawOne(n, k, static_cast<std::uint32_t>(s))];
  const double expected = static_cast<double>(trials) / static_cast<double>(subsets);
  double worst = freq.size() == subsets ? 0.0 : 1.0;  // a subset never drawn is off by 100%
  for (const auto& [subset, count] : freq) worst = std::max(worst, std::abs(count - expected) / expected);
  return worst;
}

TEST(SampleDraw, EverySubsetIsEquallyLikely) {
  struct Case {
    GlobalIndex n, k;
    std::size_t subsets;  // n choose k
  };
  // About 1000 draws per subset: one standard deviation is about 3%, the bound
  // 20% leaves more than six.
  for (const Case c : {Case{10, 2, 45}, Case{6, 3, 20}, Case{4, 1, 4}}) {
    const int trials = static_cast<int>(1000 * c.subsets);
    const double ours = worstSubsetDeviation(
        c.n, c.k, trials, c.subsets, [](GlobalIndex n, GlobalIndex k, std::uint32_t s) { return draw(n, k, s); });
    EXPECT_LT(ours, 0.2) << c.n << " choose " << c.k;
    const double biased = worstSubsetDeviation(c.n, c.k, trials, c.subsets, productDraw);
    EXPECT_GT(biased, 0.2) << "the bound would not catch the product draw for " << c.n << " choose " << c.k;
  }
}

TEST(SampleDraw, DistinctAscendingAndReproducible) {
  const std::vector<GlobalIndex> all = draw(10, 10, 7);
  EXPECT_EQ(all, (std::vector<GlobalIndex>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  const std::vector<GlobalIndex> a = draw(1000, 300, 12345);
  EXPECT_EQ(a, draw(1000, 300, 12345));
  EXPECT_NE(a, draw(1000, 300, 12346));
  ASSERT_EQ(a.size(), 300u);
  for (std::size_t i = 1; i < a.size(); ++i) EXPECT_LT(a[i - 1], a[i]);
  EXPECT_GE(a.front(), 0);
  EXPECT_LT(a.back(), 1000);
}

TEST(SampleDraw, ReachesIndicesFarBeyondThirtyBits) {
  const GlobalIndex dbSize = GlobalIndex{1} << 40;
  const std::vector<GlobalIndex> a = draw(dbSize, 1000, 99);
  ASSERT_EQ(a.size(), 1000u);
  int high = 0;
  for (GlobalIndex i : a) {
    EXPECT_LT(i, dbSize);
    if (i >= (GlobalIndex{1} << 30)) ++high;
  }
  // Below 2^30 lies one index in 1024 of the range.
  EXPECT_GT(high, 990);
}

TEST(InsertSampleIndex, KeepsAscendingOrderAndRefusesDuplicates) {
  std::vector<GlobalIndex> list;
  for (GlobalIndex i : {5, 2, 9, 2, 0, 9, 7}) insertSampleIndex(i, list);
  EXPECT_EQ(list, (std::vector<GlobalIndex>{0, 2, 5, 7, 9}));
  EXPECT_FALSE(insertSampleIndex(5, list));
  EXPECT_TRUE(insertSampleIndex(6, list));
  EXPECT_EQ(list, (std::vector<GlobalIndex>{0, 2, 5, 6, 7, 9}));
}

}  // namespace
}  // namespace vintrel
