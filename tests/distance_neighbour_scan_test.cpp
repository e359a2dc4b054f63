// The nearest-neighbour scan of one series over a page.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "distance/neighbour_scan.h"
#include "kernels/kernels.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::pageOf;

TEST(ScanForNeighbour, SkipsItselfAndKeepsTheEarlierOfEqualDistances) {
  const PageContainer page = pageOf({{0, 0}, {2, 0}, {5, 5}, {0, 2}, {0, 0}});
  const float query[] = {0, 0};
  // Global indices 10 .. 14; the query is series 10 itself.
  ind_nndist best{10};
  const double never = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(scanForNeighbour(query, page, 10, 0, 5, never, best), -1);
  EXPECT_EQ(best.distance, 0.0);
  EXPECT_EQ(best.neighbour, 14);
  EXPECT_EQ(best.index, 10);

  ind_nndist tie{10};
  EXPECT_EQ(scanForNeighbour(query, page, 10, 0, 4, never, tie), -1);
  EXPECT_EQ(tie.distance, 4.0);
  EXPECT_EQ(tie.neighbour, 11);  // 11 and 13 are both at 4
}

TEST(ScanForNeighbour, StopsAtTheFirstSeriesWithinRange) {
  const PageContainer page = pageOf({{9, 9}, {1, 0}, {0, 1}});
  const float query[] = {0, 0};
  ind_nndist best{kNoIndex};
  EXPECT_EQ(scanForNeighbour(query, page, 0, 0, 3, 2.0, best), 1);
  EXPECT_EQ(best.neighbour, 0);  // the series before it still lowered the best
  ind_nndist exact{kNoIndex};
  EXPECT_EQ(scanForNeighbour(query, page, 0, 0, 3, 1.0, exact), -1);  // exactly r^2 is not within range
  EXPECT_EQ(exact.distance, 1.0);
  EXPECT_EQ(exact.neighbour, 1);
}

}  // namespace
}  // namespace vintrel
