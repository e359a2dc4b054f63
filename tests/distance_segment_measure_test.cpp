// The segment means of a page measured as its load parses it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "base/threads.h"
#include "distance/segment_measure.h"
#include "pages/page_reader.h"
#include "pages/page_stream.h"
#include "support/blackbox.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::Series;
using testing::walkSeries;

// Measured as a page loads, in parts on one thread and on several, the means
// are measurePage's bit for bit, with its margin, also when the series of
// the page were guessed too few (its first line is long) and the page grew;
// a page loaded without the measure gets none from it.
TEST(SegmentMeasure, MeasuredAsAPageLoadsAreThePagesMeans) {
  testing::ThreadCountGuard guard;
  const PageStreamScope small(4096);
  std::mt19937 gen(8);
  const std::int64_t n = 37;
  testing::TempFolder db;
  for (const bool longFirst : {false, true}) {
    // A first line of long values: the page is guessed to hold about 2,000.
    std::string text;
    for (std::int64_t j = 0; longFirst && j < n; ++j)
      text += std::to_string(1234567 + j) + (j + 1 < n ? ".25 " : ".25\n");
    for (int k = 0; k < 3000; ++k) {
      const Series s = walkSeries(gen, n, k % 2 == 0);
      for (std::int64_t j = 0; j < n; ++j) {
        char token[32];
        std::snprintf(token, sizeof token, "%.4f", static_cast<double>(s[static_cast<std::size_t>(j)]));
        text += token;
        text += j + 1 < n ? " " : "\n";
      }
    }
    db.write("TS0.txt", text);
    for (const int threads : {1, 8}) {
      SCOPED_TRACE(::testing::Message() << (longFirst ? "long first line, " : "") << threads << " threads");
      setThreadCount(threads);
      SegmentColumns measured;
      SegmentMeasure measure(measured);
      PageContainer page;
      std::int64_t len = -1, width = -1;
      DatabaseWidth dbWidth;
      const std::string folder = db.prefix();
      loadPageOf(folder.c_str(), 0, page, len, width, dbWidth, nullptr, nullptr, &measure);
      ASSERT_EQ(page.size(), longFirst ? 3001u : 3000u);
      const SegmentColumns* got = measure.finish(page.size(), page.width());
      ASSERT_NE(got, nullptr);
      SegmentColumns want;
      measurePage(SegmentBound(n), page, 0, page.size(), true, want);
      // The largest margin is the same on all threads as on one.
      SegmentColumns serial;
      EXPECT_EQ(measurePage(SegmentBound(n), page, 0, page.size(), false, serial).margin, want.margin);
      ASSERT_EQ(got->size(), page.size());
      EXPECT_EQ(got->margin, want.margin);
      for (std::size_t k = 0; k < page.size(); ++k) {
        float row[kSegments];
        got->get(k, row);
        for (std::size_t g = 0; g < kSegments; ++g) {
          ASSERT_EQ(got->at(g, k), want.at(g, k)) << k << " " << g;
          ASSERT_EQ(row[g], want.at(g, k)) << k << " " << g;
        }
      }
      // Nothing told since: the next page's means are not these.
      EXPECT_EQ(measure.finish(page.size(), page.width()), nullptr);
    }
  }
}

}  // namespace
}  // namespace vintrel
