// The range rule of --top: sample size, sample distances, starting range,
// next ranges after rounds with too few discords or too much memory, and the
// range written rounded down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/threads.h"
#include "discords/top_range.h"

namespace vintrel {
namespace {

constexpr double kBelow = 1 - 1e-6;  // the margin below a proven distance

TEST(TopRange, SampleSizeGrowsWithTheDatabaseAndK) {
  struct Case {
    GlobalIndex n;
    std::int64_t k;
    std::int64_t m;
  };
  for (const Case& c : std::vector<Case>{{0, 3, 0},
                                         {100, 3, 100},
                                         {4096, 10, 4096},
                                         {5000, 1, 4096},
                                         {1000000, 10, 6325},
                                         {1000000000, 10, 16384},
                                         {20000, 100000, 16384}}) {
    EXPECT_EQ(sampleSizeFor(c.n, c.k), c.m) << c.n << " " << c.k;
  }
}

TEST(TopRange, SampleDistancesEqualBruteForceAtAnyThreadCount) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> value(-4, 4);
  PageContainer sample;
  sample.reset(5);
  for (int i = 0; i < 300; ++i) {
    float s[5];
    for (float& v : s) v = static_cast<float>(value(rng));
    sample.append(s);
  }
  std::vector<double> want(sample.size(), std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < sample.size(); ++i) {
    for (std::size_t j = 0; j < sample.size(); ++j) {
      if (i == j) continue;
      double d2 = 0;
      for (int t = 0; t < 5; ++t) {
        const double d = static_cast<double>(sample.series(i)[t]) - sample.series(j)[t];
        d2 += d * d;
      }
      want[i] = std::min(want[i], d2);
    }
  }
  for (const int threads : {1, 4}) {
    setThreadCount(threads);
    std::vector<double> nn2;
    sampleNeighbourDistances(sample, nn2);
    EXPECT_EQ(nn2, want) << threads << " threads";
  }
  setThreadCount(0);
  PageContainer one;
  one.reset(2);
  const float s[2] = {1, 2};
  one.append(s);
  std::vector<double> nn2;
  sampleNeighbourDistances(one, nn2);
  EXPECT_EQ(nn2, std::vector<double>{std::numeric_limits<double>::infinity()});
}

// Squared nearest-neighbour distances within `sample`, every pair measured.
std::vector<double> bruteNeighbourDistances(const PageContainer& sample) {
  std::vector<double> nn2(sample.size(), std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < sample.size(); ++i) {
    for (std::size_t j = 0; j < sample.size(); ++j) {
      if (i == j) continue;
      double d2 = 0;
      for (std::int64_t t = 0; t < sample.width(); ++t) {
        const double d = static_cast<double>(sample.series(i)[t]) - sample.series(j)[t];
        d2 += d * d;
      }
      nn2[i] = std::min(nn2[i], d2);
    }
  }
  return nn2;
}

TEST(TopRange, LargestSampleDistancesAreThoseOfEveryPair) {
  std::mt19937 rng(5);
  // Small whole values (many ties), copies of a few series, random walks.
  const auto make = [&rng](int n, int width, int kind) {
    PageContainer sample;
    sample.reset(width);
    std::uniform_int_distribution<int> small(-2, 2);
    std::normal_distribution<float> step(0, 1);
    for (int i = 0; i < n; ++i) {
      std::vector<float> s(static_cast<std::size_t>(width));
      float walk = 0;
      for (int t = 0; t < width; ++t) {
        s[static_cast<std::size_t>(t)] = kind == 0   ? static_cast<float>(small(rng))
                                         : kind == 1 ? static_cast<float>(i % 7 + (i % 7 == 3 ? t : 0))
                                                     : (walk += step(rng));
      }
      sample.append(s.data());
    }
    return sample;
  };
  for (const int kind : {0, 1, 2}) {
    for (const int n : {0, 1, 2, 40, 700}) {
      const PageContainer sample = make(n, 6, kind);
      const std::vector<double> want = bruteNeighbourDistances(sample);
      std::vector<double> wantSorted = want;
      std::sort(wantSorted.begin(), wantSorted.end(), std::greater<>());
      for (const std::size_t need : {std::size_t{1}, std::size_t{7}, std::size_t{40}, std::size_t{800}}) {
        for (const int threads : {1, 4}) {
          setThreadCount(threads);
          std::vector<double> nn2;
          sampleLargestNeighbourDistances(sample, need, nn2);
          const std::string what = "kind " + std::to_string(kind) + ", " + std::to_string(n) + " series, need " +
                                   std::to_string(need) + ", " + std::to_string(threads) + " threads";
          ASSERT_EQ(nn2.size(), want.size()) << what;
          std::vector<double> got = nn2;
          std::sort(got.begin(), got.end(), std::greater<>());
          const std::size_t top = std::min(need, got.size());
          EXPECT_EQ(std::vector<double>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(top)),
                    std::vector<double>(wantSorted.begin(), wantSorted.begin() + static_cast<std::ptrdiff_t>(top)))
              << what;
          // Every entry is a distance the series has to another one.
          for (std::size_t i = 0; i < nn2.size(); ++i) EXPECT_GE(nn2[i], want[i]) << what << ", series " << i;
        }
      }
    }
  }
  setThreadCount(0);
}

TEST(TopRange, StartingRangeReadsOnlyItsLargestSampledDistances) {
  // Lowering every distance below the ranks it reads changes no estimate.
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> value(1, 100);
  struct Case {
    std::int64_t m;
    GlobalIndex n;
    std::int64_t k;
  };
  for (const Case& c : std::vector<Case>{{50, 50, 3},
                                         {50, 50, 50},
                                         {50, 50, 60},
                                         {4096, 200000, 10},
                                         {4096, 200000, 1000},
                                         {4096, 200000, 1},
                                         {1000, 5000, 900},
                                         {16384, 1000000000, 50000}}) {
    std::vector<double> nn2(static_cast<std::size_t>(c.m));
    for (double& d : nn2) d = value(rng);
    const std::int64_t read = rangeRanksRead(c.m, c.n, c.k);
    ASSERT_LE(read, c.m);
    std::vector<double> lowered = nn2;
    std::sort(lowered.begin(), lowered.end(), std::greater<>());
    for (auto at = static_cast<std::size_t>(read); at < lowered.size(); ++at) lowered[at] = 0.5;
    const RangeEstimate a = estimateRange(nn2, c.n, c.k);
    const RangeEstimate b = estimateRange(lowered, c.n, c.k);
    EXPECT_EQ(a.start, b.start) << c.m << " " << c.n << " " << c.k;
    EXPECT_EQ(a.slope, b.slope) << c.m << " " << c.n << " " << c.k;
    // Fewer ranks would not do: lowering the last one read changes it.
    if (read > 0) {
      lowered[static_cast<std::size_t>(read - 1)] = 0.5;
      const RangeEstimate d = estimateRange(lowered, c.n, c.k);
      EXPECT_TRUE(d.start != a.start || d.slope != a.slope) << c.m << " " << c.n << " " << c.k;
    }
  }
}

TEST(TopRange, StartingRange) {
  // The whole database: the k-th distance, just below it.
  const std::vector<double> all = {25, 100, 4, 16, 9};
  EXPECT_DOUBLE_EQ(estimateRange(all, 5, 2).start, 5 * kBelow);
  EXPECT_DOUBLE_EQ(estimateRange(all, 5, 5).start, 2 * kBelow);
  EXPECT_EQ(estimateRange(all, 5, 6).start, 0);  // more than there are: every series
  // A sample of 100 of 10^6 series with distances 1 .. 100: rank 3 lies at 98,
  // rank 30 at 71, so the slope is ln 10 / 27 and the start ln 1.5 / slope
  // below 98.
  std::vector<double> sample;
  for (int d = 1; d <= 100; ++d) sample.push_back(static_cast<double>(d) * d);
  const RangeEstimate e = estimateRange(sample, 1000000, 3);
  EXPECT_DOUBLE_EQ(e.slope, std::log(10.0) / 27);
  EXPECT_DOUBLE_EQ(e.start, 98 - std::log(1.5) / e.slope);
  // Equal distances: no slope, and the start stays at the rank's value.
  const RangeEstimate flat = estimateRange(std::vector<double>(100, 49), 1000000, 3);
  EXPECT_EQ(flat.slope, std::numeric_limits<double>::infinity());
  EXPECT_DOUBLE_EQ(flat.start, 7);
}

TEST(TopRange, ProvenRangeNeedsKExactDistancesBetweenTheBounds) {
  const std::vector<double> exact2 = {64, 100, 81, 1};
  EXPECT_DOUBLE_EQ(*provenRange(exact2, 2, {}), 9 * kBelow);
  EXPECT_DOUBLE_EQ(*provenRange(exact2, 4, {}), 1 * kBelow);
  EXPECT_FALSE(provenRange(exact2, 5, {}));
  EXPECT_FALSE(provenRange(exact2, 2, {.tooHigh = 8, .tooLarge = -1}));
  EXPECT_FALSE(provenRange(exact2, 2, {.tooHigh = -1, .tooLarge = 9}));
  EXPECT_DOUBLE_EQ(*provenRange({std::numeric_limits<double>::infinity()}, 1, {}), kLargestRange * kBelow);
}

TEST(TopRange, NextRange) {
  const RangeEstimate e{.start = 40, .slope = 0.3};
  const std::vector<double> none;
  // Too few at the start: lowered to expect 3k = 30 from 5.
  EXPECT_DOUBLE_EQ(*nextRange(40, false, 5, {.tooHigh = 40}, none, 10, e), 40 - std::log(6.0) / 0.3);
  // None found: counted as half a discord; the step is at most half the range.
  EXPECT_DOUBLE_EQ(*nextRange(40, false, 0, {.tooHigh = 40}, none, 10, e), 40 - std::log(60.0) / 0.3);
  EXPECT_DOUBLE_EQ(*nextRange(10, false, 0, {.tooHigh = 10}, none, 10, e), 5);
  // A steep slope still lowers by 2 %.
  EXPECT_DOUBLE_EQ(*nextRange(40, false, 9, {.tooHigh = 40}, none, 10, RangeEstimate{40, 1e9}), 40 * 0.98);
  // A round above the sample's start (a hint) is followed by the start.
  EXPECT_DOUBLE_EQ(*nextRange(1e6, false, 0, {.tooHigh = 1e6}, none, 10, e), 40);
  EXPECT_DOUBLE_EQ(*nextRange(45, false, 3, {.tooHigh = 45}, none, 10, e), 40);
  // No sample: half the range.
  EXPECT_DOUBLE_EQ(*nextRange(8, false, 0, {.tooHigh = 8}, none, 10, std::nullopt), 4);
  // A proven range as high as the slope's wins.
  const std::vector<double> ten(10, 39.0 * 39.0);
  EXPECT_DOUBLE_EQ(*nextRange(40, false, 5, {.tooHigh = 40}, ten, 10, e), 39 * kBelow);
  const std::vector<double> low(10, 20.0 * 20.0);
  EXPECT_DOUBLE_EQ(*nextRange(40, false, 5, {.tooHigh = 40}, low, 10, e), 40 - std::log(6.0) / 0.3);
  // Window mode takes a proven range below the slope's too, but not past a cut.
  EXPECT_DOUBLE_EQ(*nextRange(40, false, 5, {.tooHigh = 40}, low, 10, e, true), 20 * kBelow);
  EXPECT_DOUBLE_EQ(*nextRange(40, false, 5, {.tooHigh = 40, .tooLarge = 25}, low, 10, e, true),
                   40 - std::log(6.0) / 0.3);
  // Cut short: the sample's start above the cut, else twice the range.
  EXPECT_DOUBLE_EQ(*nextRange(0.001, true, 0, {.tooLarge = 0.001}, none, 10, e), 40);
  EXPECT_DOUBLE_EQ(*nextRange(50, true, 0, {.tooLarge = 50}, none, 10, e), 100);
  EXPECT_DOUBLE_EQ(*nextRange(50, true, 0, {.tooLarge = 50}, ten, 10, e), 100);  // proven below the cut
  // Between a cut and a round with too few: halfway when the rule leaves them.
  EXPECT_DOUBLE_EQ(*nextRange(30, true, 0, {.tooHigh = 36, .tooLarge = 30}, none, 10, e), 33);
  EXPECT_DOUBLE_EQ(*nextRange(36, false, 2, {.tooHigh = 36, .tooLarge = 35}, none, 10, e), 35.5);
  // No range left.
  EXPECT_FALSE(nextRange(30, true, 0, {.tooHigh = 30, .tooLarge = 30}, none, 10, e));
  EXPECT_FALSE(nextRange(0, true, 0, {.tooLarge = 0}, none, 10, RangeEstimate{0, 1}));
  EXPECT_FALSE(nextRange(0, true, 0, {.tooLarge = 0}, none, 10, std::nullopt));
}

TEST(TopRange, RangeTextIsRoundedDownAtSixDigits) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{std::exp(1.0), "2.71828"},
                                         {17.019860, "17.0198"},
                                         {17.0199, "17.0199"},
                                         {0, "0"},
                                         {1, "1"},
                                         {9.9999999, "9.99999"},
                                         {999999.9, "999999"},
                                         {1234567, "1.23456e+06"},
                                         {0.000123456789, "0.000123456"},
                                         {1.23456789e-5, "1.23456e-05"}}) {
    EXPECT_EQ(rangeTextRoundedDown(c.value), c.text) << c.value;
  }
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> exponent(-8, 8);
  for (int i = 0; i < 2000; ++i) {
    const double v = std::pow(10.0, exponent(rng));
    const std::string text = rangeTextRoundedDown(v);
    EXPECT_LE(std::atof(text.c_str()), v) << text;
    EXPECT_GE(std::atof(text.c_str()), v * (1 - 1e-5)) << text;
  }
}

}  // namespace
}  // namespace vintrel
