// Ordering a sample by nearest-neighbour distance, and the report lines that
// list it.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "io/run_reports.h"
#include "pages/page_container.h"
#include "support/blackbox.h"
#include "support/text_console.h"
#include "threshold/threshold_estimator.h"

namespace vintrel {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Selection by exchange is not stable, and the expected orders pin that. For {7, 2, 7, 2} the
// first pass swaps positions 0 and 1, leaving entries 1, 0, 2, 3; the second swaps positions 1 and
// 3, giving 1, 3, 2, 0. A stable sort would end in 0, 2.
TEST(SelectionSortByNNDist, ExchangeOrderAndPairing) {
  struct Case {
    std::vector<float> dists;
    std::vector<GlobalIndex> order;  // original positions, after the sort
  };
  const std::vector<Case> cases = {
      // Equal distances: the first 2 is the one from position 1, the first 7
      // the one that stood at position 2.
      {{7, 2, 7, 2}, {1, 3, 2, 0}},
      {{5, 100000000, 3}, {2, 0, 1}},
      {{kInf, 2, kInf, 1}, {3, 1, 2, 0}},
      {{1e30f, 4e30f, 2e30f}, {0, 2, 1}},
      {{0, 0}, {0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<ind_nndist> smplInds;
    PageContainer sampleDB;
    sampleDB.reset(2);
    for (std::size_t i = 0; i < c.dists.size(); ++i) {
      smplInds.push_back({static_cast<GlobalIndex>(i), c.dists[i], kNoIndex});
      // The series holds its entry's position and the negative of it, so a series left behind by
      // an exchange, or moved in part, shows in the checks after the sort.
      const float values[2] = {static_cast<float>(i), -static_cast<float>(i)};
      sampleDB.append(values);
    }
    selectionSortByNNDist(smplInds, sampleDB);
    ASSERT_EQ(smplInds.size(), c.order.size());
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      EXPECT_EQ(smplInds[i].index, c.order[i]) << "position " << i;
      EXPECT_EQ(smplInds[i].distance, c.dists[static_cast<std::size_t>(c.order[i])]);
      // The series moved with its entry.
      EXPECT_EQ(sampleDB.series(i)[0], static_cast<float>(c.order[i]));
      EXPECT_EQ(sampleDB.series(i)[1], -static_cast<float>(c.order[i]));
    }
  }
}

TEST(ThresholdReports, IndicesAreExactIntegersLastEntryFirst) {
  testing::TempFolder db;
  {
    testing::TextConsole console;
    RunReports reports(console, db.prefix(), {"nn.txt", "log.txt"});
    ReportLines out(reports, "nn.txt");
    // 2^24 + 1 = 16777217 has no exact float and 2^40 does not fit 32 bits, so an index passing
    // through either type would print wrongly.
    writeNNDists(out, {{0, 0.5f}, {1234567, 1.0f / 3}, {16777217, 1234567.0f}, {GlobalIndex{1} << 40, kInf}});
    ReportLines log(reports, "log.txt");
    writeThresholdReport(log, 1.25, 1234567.0f);
    // The reports are committed, and their scope is closed, before the files are read back.
    commitReports();
  }
  EXPECT_EQ(db.read("nn.txt"), "1099511627776 inf\n16777217 1.23457e+06\n1234567 0.333333\n0 0.5\n");
  EXPECT_EQ(db.read("log.txt"), "Time to compute threshold = 1.25sec.\nTHRESHOLD = 1.23457e+06\n");
}

}  // namespace
}  // namespace vintrel
