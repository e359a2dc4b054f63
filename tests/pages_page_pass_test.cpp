// PagePass: the order of the listener calls and console lines, the global
// offsets, the shape reset of each worker, and the end of a pass by an error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "pages/page_pass.h"
#include "support/blackbox.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::TempFolder;

// Records every call as one line of text.
class Recorder : public PassListener {
 public:
  void passBegins(const std::string& phase, const char*, std::int64_t numPages) override {
    log.push_back("begin " + phase + " " + std::to_string(numPages));
  }
  void pageBegins(std::int64_t k) override { log.push_back("page " + std::to_string(k)); }
  void pageRead(std::int64_t k, std::uint64_t bytes) override {
    log.push_back("read " + std::to_string(k) + " " + std::to_string(bytes));
  }
  void passEnds() override { log.push_back("end"); }

  std::vector<std::string> log;
};

// Pages of 2, 3 and 1 series of two one-digit values: 8, 12 and 4 bytes.
void writeThreePages(const TempFolder& db) {
  testing::writePages(db, {{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}, {9, 1}}, {{2, 3}}});
}

TEST(PagePass, LoadsEachPageWithItsOffsetBetweenTheListenerCalls) {
  TempFolder db;
  writeThreePages(db);
  const std::string folder = db.prefix();
  Recorder recorder;
  std::int64_t len = -1;
  std::int64_t width = -1;
  DatabaseWidth dbWidth;
  GlobalIndex total = 0;
  {
    PagePass pass("Phase 1", folder.c_str(), 3, &recorder);
    pass.pageLine = [&](std::int64_t k, bool read) {
      recorder.log.push_back("line " + std::to_string(k) + (read ? " read" : " failed"));
    };
    total = pass.loadEach(len, width, dbWidth, ShapeReset::kBeforeEachLoad,
                          [&](const PageContainer& page, std::int64_t k, GlobalIndex offset) {
                            recorder.log.push_back("work " + std::to_string(k) + " at " + std::to_string(offset) +
                                                   " of " + std::to_string(page.size()));
                          });
    pass.end();
    recorder.log.push_back("after end");
  }
  EXPECT_EQ(total, 6);
  const std::vector<std::string> expected = {
      "begin Phase 1 3",  "page 0", "line 0 read", "read 0 8", "work 0 at 0 of 2", "page 1", "line 1 read", "read 1 12",
      "work 1 at 2 of 3", "page 2", "line 2 read", "read 2 4", "work 2 at 5 of 1", "end",    "after end"};
  EXPECT_EQ(recorder.log, expected);
}

// A pass with a load of its own: each page comes from it, with the bytes it
// says it read and the series it says the page holds, whether it left values
// in the page or none; what the work takes of a page is not released.
TEST(PagePass, ALoadOfItsOwnGivesEachPageItsBytesAndSeries) {
  TempFolder db;
  writeThreePages(db);
  const std::string folder = db.prefix();
  Recorder recorder;
  std::int64_t len = -1;
  std::int64_t width = -1;
  DatabaseWidth dbWidth;
  PageContainer kept;
  PagePass pass("Phase 2", folder.c_str(), 3, &recorder);
  const GlobalIndex total = pass.loadEach(
      len, width, dbWidth, ShapeReset::kAfterEachPage,
      [&](PageContainer& page, std::int64_t k, GlobalIndex offset) {
        recorder.log.push_back("work " + std::to_string(k) + " at " + std::to_string(offset) + " of " +
                               std::to_string(page.size()));
        if (k == 0) std::swap(kept, page);
      },
      [&](std::int64_t k, GlobalIndex, PageContainer& page, GlobalIndex& series) -> std::uint64_t {
        EXPECT_TRUE(page.empty());
        if (k == 1) {  // no values: only its series count
          series = 5;
          return 100;
        }
        const std::uint64_t bytes = pass.source().load(k, page, len, width, dbWidth);
        series = static_cast<GlobalIndex>(page.size());
        return bytes;
      });
  pass.end();
  EXPECT_EQ(total, 8);
  const std::vector<std::string> expected = {
      "begin Phase 2 3",  "page 0", "read 0 8", "work 0 at 0 of 2", "page 1", "read 1 100",
      "work 1 at 2 of 0", "page 2", "read 2 4", "work 2 at 7 of 1", "end"};
  EXPECT_EQ(recorder.log, expected);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.series(1)[0], 3.0f);
}

// A rank's pass goes over its share alone, from the offset it is given; the
// shape is reset as in the whole pass (the last page is the database's last).
TEST(PagePass, AShareLoadsItsPagesFromItsOffset) {
  TempFolder db;
  writeThreePages(db);
  const std::string folder = db.prefix();
  struct Case {
    PageShare share;
    GlobalIndex offset;
    std::vector<std::string> log;
    std::int64_t lenAfter;  // the database's last page keeps its shape
  };
  const std::vector<Case> cases = {
      {{1, 3},
       2,
       {"begin Phase 2 3", "page 1", "read 1 12", "work 1 at 2 of 3", "page 2", "read 2 4", "work 2 at 5 of 1", "end"},
       1},
      {{0, 1}, 0, {"begin Phase 2 3", "page 0", "read 0 8", "work 0 at 0 of 2", "end"}, -1},
      {{3, 3}, 6, {"begin Phase 2 3", "end"}, -1},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    std::int64_t len = -1;
    std::int64_t width = -1;
    DatabaseWidth dbWidth;
    GlobalIndex total = 0;
    {
      PagePass pass("Phase 2", folder.c_str(), 3, &recorder);
      pass.onlyShare(c.share, c.offset);
      total = pass.loadEach(len, width, dbWidth, ShapeReset::kAfterEachPageButLast,
                            [&](const PageContainer& page, std::int64_t k, GlobalIndex offset) {
                              recorder.log.push_back("work " + std::to_string(k) + " at " + std::to_string(offset) +
                                                     " of " + std::to_string(page.size()));
                            });
    }
    EXPECT_EQ(recorder.log, c.log) << "pages " << c.share.first << " to " << c.share.last;
    EXPECT_EQ(len, c.lenAfter) << "pages " << c.share.first << " to " << c.share.last;
    GlobalIndex series = 0;
    for (std::int64_t k = c.share.first; k < c.share.last; ++k) series += std::vector<GlobalIndex>{2, 3, 1}[k];
    EXPECT_EQ(total, series);
    std::vector<std::string> reads;
    PagePass pass("Sample", folder.c_str(), 3, nullptr);
    pass.onlyShare(c.share, c.offset);
    pass.readEach([&](std::int64_t k) {
      reads.push_back(std::to_string(k));
      return std::uint64_t{0};
    });
    std::vector<std::string> want;
    for (std::int64_t k = c.share.first; k < c.share.last; ++k) want.push_back(std::to_string(k));
    EXPECT_EQ(reads, want);
  }
}

TEST(PagePass, EachWorkerResetsTheShapeAtItsOwnMoment) {
  TempFolder db;
  writeThreePages(db);
  const std::string folder = db.prefix();
  struct Case {
    ShapeReset reset;
    std::int64_t numPages;
    std::int64_t lenAfter;           // len after the pass
    std::vector<std::int64_t> lens;  // len seen by the work of each page
  };
  const std::vector<Case> cases = {
      {ShapeReset::kBeforeEachLoad, 3, 1, {2, 3, 1}},
      {ShapeReset::kAfterEachPageButLast, 3, 1, {2, 3, 1}},
      {ShapeReset::kAfterEachPage, 3, -1, {2, 3, 1}},
      // One page: never reset, so a given shape is used as it is.
      {ShapeReset::kBeforeEachLoad, 1, 2, {2}},
      {ShapeReset::kAfterEachPage, 1, 2, {2}},
  };
  for (const Case& c : cases) {
    std::int64_t len = -1;
    std::int64_t width = -1;
    DatabaseWidth dbWidth;
    std::vector<std::int64_t> lens;
    PagePass pass("p", folder.c_str(), c.numPages, nullptr);
    pass.loadEach(len, width, dbWidth, c.reset,
                  [&](const PageContainer&, std::int64_t, GlobalIndex) { lens.push_back(len); });
    EXPECT_EQ(lens, c.lens) << static_cast<int>(c.reset) << " pages " << c.numPages;
    EXPECT_EQ(len, c.lenAfter) << static_cast<int>(c.reset) << " pages " << c.numPages;
    EXPECT_EQ(width, c.lenAfter == -1 ? -1 : 2) << static_cast<int>(c.reset);
  }
  // One page and a given shape: the shape is used as it is, and the page must
  // hold it.
  std::int64_t len = 3;
  std::int64_t width = 2;
  DatabaseWidth dbWidth;
  PagePass pass("p", folder.c_str(), 1, nullptr);
  std::string message;
  try {
    pass.loadEach(len, width, dbWidth, ShapeReset::kBeforeEachLoad,
                  [](const PageContainer&, std::int64_t, GlobalIndex) {});
  } catch (const VintrelError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, folder + "TS0.txt: 2 series lines, expected 3");
}

TEST(PagePass, AFailedReadEndsTheConsoleLineAndThePass) {
  TempFolder db;
  testing::writePages(db, {{{1, 2}}});
  const std::string folder = db.prefix();
  Recorder recorder;
  std::int64_t len = -1;
  std::int64_t width = -1;
  DatabaseWidth dbWidth;
  std::string message;
  try {
    PagePass pass("Phase 2", folder.c_str(), 2, &recorder);
    pass.pageLine = [&](std::int64_t k, bool read) {
      recorder.log.push_back("line " + std::to_string(k) + (read ? " read" : " failed"));
    };
    pass.loadEach(len, width, dbWidth, ShapeReset::kAfterEachPageButLast,
                  [](const PageContainer&, std::int64_t, GlobalIndex) {});
  } catch (const VintrelError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, "cannot open page file \"" + folder + "TS1.txt\": No such file or directory");
  const std::vector<std::string> expected = {"begin Phase 2 2", "page 0",        "line 0 read", "read 0 4",
                                             "page 1",          "line 1 failed", "end"};
  EXPECT_EQ(recorder.log, expected);
}

TEST(PagePass, ReadEachStopsWhenNothingMoreIsWanted) {
  TempFolder db;
  writeThreePages(db);
  const std::string folder = db.prefix();
  Recorder recorder;
  std::vector<std::int64_t> read;
  PagePass pass("Plot", folder.c_str(), 3, &recorder);
  pass.readEach(
      [&](std::int64_t k) {
        read.push_back(k);
        return std::uint64_t{10};
      },
      [&] { return read.size() < 2; });
  pass.end();
  EXPECT_EQ(read, (std::vector<std::int64_t>{0, 1}));
  const std::vector<std::string> expected = {"begin Plot 3", "page 0", "read 0 10", "page 1", "read 1 10", "end"};
  EXPECT_EQ(recorder.log, expected);
}

}  // namespace
}  // namespace vintrel
