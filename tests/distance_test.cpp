// The distance kernel and the nearest-neighbour scan.
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "distance/neighbour_scan.h"
#include "distance/distance.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::pageOf;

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

TEST(ScanForNeighbour, SkipsItselfAndKeepsTheEarlierOfEqualDistances) {
  const PageContainer page = pageOf({{0, 0}, {2, 0}, {5, 5}, {0, 2}, {0, 0}});
  const float query[] = {0, 0};
  Neighbour best;
  // Global indices 10 .. 14; the query is series 10 itself.
  const double never = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(scanForNeighbour(0, query, 10, page, 10, 0, 5, never, best), -1);
  EXPECT_EQ(best.dist, 0.0);
  EXPECT_EQ(best.index, 14);

  Neighbour tie;
  EXPECT_EQ(scanForNeighbour(0, query, 10, page, 10, 0, 4, never, tie), -1);
  EXPECT_EQ(tie.dist, 4.0);
  EXPECT_EQ(tie.index, 11);  // 11 and 13 are both at 4
}

TEST(ScanForNeighbour, StopsAtTheFirstSeriesWithinRange) {
  const PageContainer page = pageOf({{9, 9}, {1, 0}, {0, 1}});
  const float query[] = {0, 0};
  Neighbour best;
  EXPECT_EQ(scanForNeighbour(0, query, -1, page, 0, 0, 3, 2.0, best), 1);
  EXPECT_EQ(best.index, 0);  // the series before it still lowered the best
  Neighbour exact;
  EXPECT_EQ(scanForNeighbour(0, query, -1, page, 0, 0, 3, 1.0, exact), -1);  // exactly r^2 is not within range
  EXPECT_EQ(exact.dist, 1.0);
  EXPECT_EQ(exact.index, 1);
}

}  // namespace
}  // namespace vintrel
