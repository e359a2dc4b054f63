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
  Neighbour best;
  // Global indices 10 .. 14; the query is series 10 itself.
  const double never = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(scanForNeighbour(query, 10, page, 10, 0, 5, never, best), -1);
  EXPECT_EQ(best.dist, 0.0);
  EXPECT_EQ(best.index, 14);

  Neighbour tie;
  EXPECT_EQ(scanForNeighbour(query, 10, page, 10, 0, 4, never, tie), -1);
  EXPECT_EQ(tie.dist, 4.0);
  EXPECT_EQ(tie.index, 11);  // 11 and 13 are both at 4
}

TEST(ScanForNeighbour, StopsAtTheFirstSeriesWithinRange) {
  const PageContainer page = pageOf({{9, 9}, {1, 0}, {0, 1}});
  const float query[] = {0, 0};
  Neighbour best;
  EXPECT_EQ(scanForNeighbour(query, -1, page, 0, 0, 3, 2.0, best), 1);
  EXPECT_EQ(best.index, 0);  // the series before it still lowered the best
  Neighbour exact;
  EXPECT_EQ(scanForNeighbour(query, -1, page, 0, 0, 3, 1.0, exact), -1);  // exactly r^2 is not within range
  EXPECT_EQ(exact.dist, 1.0);
  EXPECT_EQ(exact.index, 1);
}

}  // namespace
}  // namespace vintrel
