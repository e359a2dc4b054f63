// The scalar distance kernel, and every instruction-set variant against it
// reference, on integer-valued data where all of them sum exactly: alone, and
// in whole discord runs on each kernel set of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/memory_bound.h"
#include "discords/discord_detector.h"
#include "kernels/kernels.h"
#include "support/blackbox.h"
#include "support/kernel_sets.h"
#include "support/text_console.h"

namespace vintrel {
namespace {

TEST(Kernels, AgreeWithTheScalarReferenceOnIntegerData) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> value(-50, 50);
  for (const char* const* name = availableKernels(); *name; ++name) {
    const DistanceKernel kernel = kernelByName(*name);
    ASSERT_NE(kernel, nullptr) << *name;
    for (std::int64_t n = 0; n <= 140; ++n) {
      std::vector<float> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
      for (auto& v : a) v = static_cast<float>(value(gen));
      for (auto& v : b) v = static_cast<float>(value(gen));
      const double full = squaredDistance(a.data(), b.data(), n, false, 0.0);
      EXPECT_EQ(kernel(a.data(), b.data(), n, false, 0.0), full) << *name << " n=" << n;
      EXPECT_EQ(kernel(a.data(), b.data(), n, true, full), full) << *name << " n=" << n;
      for (const double bound : {0.0, full / 3, full / 2, full - 1, full + 1, -1.0}) {
        const double d = kernel(a.data(), b.data(), n, true, bound);
        if (d <= bound) {
          EXPECT_EQ(d, full) << *name << " n=" << n << " bound=" << bound;
        } else {
          EXPECT_GT(full, bound) << *name << " n=" << n << " bound=" << bound;
          EXPECT_LE(d, full) << *name << " n=" << n << " bound=" << bound;
        }
      }
    }
  }
}

TEST(Kernels, UnknownOrUnsupportedNamesAreRefused) {
  EXPECT_EQ(kernelByName("sse9"), nullptr);
  EXPECT_EQ(kernelByName("scalar"), &squaredDistance);
  EXPECT_EQ(kernelsOf(InstructionSet::kScalar).distance, &squaredDistance);
  EXPECT_EQ(kernelByName("avx2") != nullptr, kernelsOf(InstructionSet::kAvx2).supported());
}

TEST(Kernels, ScopeSetsTheKernelsInUseAndPutsTheEarlierOnesBack) {
  const Kernels* before = &activeKernels();
  {
    const KernelScope scalar(InstructionSet::kScalar);
    EXPECT_EQ(&activeKernels(), &kernelsOf(InstructionSet::kScalar));
  }
  EXPECT_EQ(&activeKernels(), before);
}

// A discord run of three integer-valued pages on each supported kernel set
// finds the discords that a brute-force nearest-neighbour search gives.
TEST(Kernels, WholeDiscordRunAgreesWithBruteForceOnEveryKernelSet) {
  constexpr int kPages = 3;
  constexpr int kPerPage = 40;
  constexpr int kWidth = 20;  // past the vector kernels' blocks, with a tail
  constexpr double kRange = 9.0;
  std::mt19937 gen(4);
  std::uniform_int_distribution<int> value(-2, 2);
  std::vector<std::vector<float>> all;
  testing::TempFolder db;
  for (int k = 0; k < kPages; ++k) {
    std::string page;
    for (int i = 0; i < kPerPage; ++i) {
      std::vector<float> series(kWidth);
      for (auto& v : series) v = static_cast<float>(value(gen));
      if ((k * kPerPage + i) % 37 == 5) series[static_cast<std::size_t>(i % kWidth)] += 30;  // planted discords
      for (int j = 0; j < kWidth; ++j) page += std::to_string(static_cast<int>(series[j])) + " ";
      page += "\n";
      all.push_back(series);
    }
    db.write("TS" + std::to_string(k) + ".txt", page);
  }
  // Brute force: every series whose nearest neighbour lies at kRange or more,
  // farthest first, ties by index.
  std::vector<std::pair<double, std::int64_t>> expected;
  for (std::size_t i = 0; i < all.size(); ++i) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < all.size(); ++j) {
      if (j == i) continue;
      double sum = 0;
      for (int v = 0; v < kWidth; ++v) sum += (all[i][v] - all[j][v]) * (all[i][v] - all[j][v]);
      best = std::min(best, sum);
    }
    if (best >= kRange * kRange) expected.emplace_back(-best, static_cast<std::int64_t>(i));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GE(expected.size(), 3u);

  for (const InstructionSet set : testing::supportedSets()) {
    const char* name = kernelsOf(set).name;
    const KernelScope scope(set);
    const std::string folder = db.prefix();
    testing::TextConsole console;
    DiscordConfig config;
    config.folder = folder.c_str();
    config.numDiscords = 10;
    config.threshold = kRange;
    config.numPages = kPages;
    DiscordDetector detector(config, console);
    detector.findDiscords();
    const std::vector<ind_nndist>& found = detector.discordRecords();
    ASSERT_EQ(found.size(), expected.size()) << name;
    for (std::size_t r = 0; r < expected.size(); ++r) {
      EXPECT_EQ(found[r].index, expected[r].second) << name << " rank " << r;
      EXPECT_EQ(static_cast<float>(found[r].distance), static_cast<float>(std::sqrt(-expected[r].first)))
          << name << " rank " << r;
    }
  }
}

TEST(SquaredDistance, FullSums) {
  const float a[] = {1, 2, 3};
  const float b[] = {3, 1, 2};
  EXPECT_EQ(squaredDistance(a, b, 3, false, 0.0), 6.0);
  EXPECT_EQ(squaredDistance(a, b, 0, false, 0.0), 0.0);
  EXPECT_EQ(squaredDistance(a, a, 3, true, 0.0), 0.0);
  EXPECT_EQ(squaredDistance(a, b, 3, true, 6.0), 6.0);  // a bound met exactly is the full sum
  // Accumulated in double: a float sum would lose the small terms.
  const float big[] = {16777216.0f, 0.5f, 0.5f};
  const float zero[] = {0, 0, 0};
  EXPECT_EQ(squaredDistance(big, zero, 3, false, 0.0), 16777216.0 * 16777216.0 + 0.5);
}

TEST(SquaredDistance, EarlyAbandoning) {
  const float a[] = {3, 1, 1, 1};
  const float b[] = {1, 0, 0, 0};
  // Terms 4, 1, 1, 1. The check comes before each term and is strict.
  EXPECT_EQ(squaredDistance(a, b, 4, true, 0.0), 4.0);   // stops after one term
  EXPECT_EQ(squaredDistance(a, b, 4, true, 4.0), 5.0);   // a partial sum equal to the bound goes on
  EXPECT_EQ(squaredDistance(a, b, 4, true, 5.5), 6.0);   // above the bound: only "farther than the bound"
  EXPECT_EQ(squaredDistance(a, b, 4, true, 6.5), 7.0);   // no check follows the last term
  EXPECT_EQ(squaredDistance(a, b, 4, true, -1.0), 0.0);  // a negative bound adds no term
  EXPECT_EQ(squaredDistance(a, b, 4, false, -1.0), 7.0);
}

TEST(SquaredDistance, ResultNotAboveTheBoundIsTheFullSum) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> value(-20, 20);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<float> a(37), b(37);
    for (auto& v : a) v = static_cast<float>(value(gen));
    for (auto& v : b) v = static_cast<float>(value(gen));
    const double full = squaredDistance(a.data(), b.data(), 37, false, 0.0);
    const double bound = std::uniform_real_distribution<double>(0, 2 * full + 1)(gen);
    const double d = squaredDistance(a.data(), b.data(), 37, true, bound);
    if (d <= bound) {
      EXPECT_EQ(d, full);
    } else {
      EXPECT_LE(d, full);
      EXPECT_GT(full, bound);
    }
  }
}

}  // namespace
}  // namespace vintrel
