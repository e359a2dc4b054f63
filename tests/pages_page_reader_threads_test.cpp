// Page parsing split among threads gives what one thread gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

#include "base/error.h"
#include "base/threads.h"
#include "io/file_text.h"
#include "pages/page_reader.h"
#include "support/blackbox.h"
#include "support/pages.h"
#include "threshold/sample_reader.h"

namespace vintrel {
namespace {

using testing::TempFolder;

// The result is a list of bounds, each part running from one to the next, so n parts have n + 1
// bounds. The first and last are the ends of the text.
TEST(SplitAtLines, PartsEndAfterALineFeed) {
  const std::string text = "a\nbb\nccc\ndddd\n";
  const char* f = text.data();
  const char* l = f + text.size();
  // The text has 14 bytes in 4 lines, so many of these requests ask for more parts than there are
  // lines. The bounds must then be fewer, not repeated, as the strict comparison below checks.
  for (std::size_t parts = 1; parts <= 20; ++parts) {
    const auto bounds = splitAtLines(f, l, parts);
    ASSERT_GE(bounds.size(), 2u);
    EXPECT_EQ(bounds.front(), f);
    EXPECT_EQ(bounds.back(), l);
    for (std::size_t i = 1; i + 1 < bounds.size(); ++i) {
      EXPECT_LT(bounds[i - 1], bounds[i]);
      EXPECT_EQ(bounds[i][-1], '\n');
    }
  }
  const std::string one = "no line feed at all";
  // Two bounds are one part: with no line feed to cut at, the text stays whole although 8 parts
  // were asked for.
  EXPECT_EQ(splitAtLines(one.data(), one.data() + one.size(), 8).size(), 2u);
}

TEST(ParallelParse, LargePageLoadsAlikeOnOneAndManyThreads) {
  testing::ThreadCountGuard guard;
  TempFolder db;
  std::mt19937 gen(5);
  std::uniform_int_distribution<int> v(-99999, 99999);
  std::string text;
  std::int64_t lines = 0;
  while (text.size() < 9u << 20) {
    if (lines % 97 == 3) text += "\n";  // blank lines get no index
    for (int j = 0; j < 16; ++j) text += std::to_string(v(gen)) + (j == 15 ? "" : " ");
    // Every fifth series ends in CRLF, so the parts meet both line endings.
    text += (lines % 5 == 0) ? "\r\n" : "\n";
    ++lines;
  }
  db.write("TS0.txt", text);
  const std::string folder = db.prefix();
  // Each call has a shape and a DatabaseWidth of its own, so the run on 8 threads finds the width
  // anew instead of taking it from the run on one.
  auto load = [&](int threads, PageContainer& page) {
    setThreadCount(threads);
    std::int64_t len = -1, width = -1;
    DatabaseWidth dbWidth;
    loadPageOf(folder.c_str(), 0, page, len, width, dbWidth);
    EXPECT_EQ(len, lines);
    EXPECT_EQ(width, 16);
  };
  PageContainer one, many;
  load(1, one);
  load(8, many);
  // The loop below reads many.series(i) for each series of `one`, so the sizes have to agree
  // before it starts.
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    ASSERT_TRUE(std::equal(one.series(i), one.series(i) + 16, many.series(i))) << i;
  }

  // A fault deep in the page is reported with its own line number, and the
  // first fault in file order wins.
  std::string bad = text;
  std::size_t at = bad.size() / 2;
  // Moves from the middle of the text to just after the next line feed, so the inserted text
  // becomes a line of its own.
  at = bad.find('\n', at) + 1;
  const std::int64_t lineNo = std::count(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
  bad.insert(at, "1 2 3\n");
  // A second fault, on the last line just before its line feed. Another thread may meet it first,
  // and the error must still be the one in the middle.
  bad.insert(bad.size() - 1, " extra");
  db.write("TS1.txt", bad);
  for (int threads : {1, 8}) {
    setThreadCount(threads);
    PageContainer page;
    std::int64_t len = -1, width = -1;
    DatabaseWidth dbWidth;
    try {
      loadPageOf(folder.c_str(), 1, page, len, width, dbWidth);
      ADD_FAILURE() << "no error";
    } catch (const VintrelError& e) {
      EXPECT_EQ(std::string(e.what()), folder + "TS1.txt:" + std::to_string(lineNo) +
                                           ": 3 values on a series line, expected 16 as on " + folder + "TS1.txt:1")
          << threads;
    }
  }
}

TEST(ParallelRead, LargeFileReadInPartsIsTheWholeFile) {
  testing::ThreadCountGuard guard;
  TempFolder db;
  std::string content(37u << 20, '\0');
  std::mt19937 gen(1);
  // Any byte can occur, zero bytes and line feeds included, so the read must go by the file's size
  // and not by its content.
  for (auto& c : content) c = static_cast<char>(gen());
  db.write("big", content);
  for (int threads : {1, 8}) {
    setThreadCount(threads);
    const FileText text = readWholeFile((db.path() / "big").string(), "page file");
    ASSERT_EQ(text.size, content.size()) << threads;
    // EXPECT_TRUE keeps a mismatch from printing 37 MiB.
    EXPECT_TRUE(text.view() == content) << threads;
  }
}

// A file that changes while it is read, in parts on several threads: the
// change is made once its size is taken, before any part is read.
TEST(ParallelRead, AFileChangedWhileItIsReadIsAnError) {
  testing::ThreadCountGuard guard;
  setThreadCount(4);
  const std::size_t size = 17u << 20;
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    std::string how;
  };
  // The change is noticed in three ways: fewer bytes than the size taken at opening, a larger size
  // after the read (the added "1 2 3\n" has 6 bytes), or, with the size unchanged, another
  // modification time.
  const std::vector<Case> cases = {
      {"truncated", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 1000), 0); },
       "read 1000 of its " + std::to_string(size) + " bytes"},
      {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "1 2 3\n"; },
       std::to_string(size) + " bytes when opened, " + std::to_string(size + 6) + " after the read"},
      {"rewritten in place",
       [](const std::string& path) {
         // The first entry leaves the access time alone; the second sets the modification time to
         // a fixed moment in the past, so it differs from that of the file just written.
         const timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       "written to while it was read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder db;
    db.write("TS0.txt", std::string(size, '7'));
    const std::string path = (db.path() / "TS0.txt").string();
    PartLook look;
    // Serves as the moment between taking the size and reading: it changes the file, then asks for
    // 8 parts.
    look.parts = [&](std::size_t) {
      c.change(path);
      return std::size_t{8};
    };
    look.see = [](std::size_t, const char*, const char*) {};
    FileText text;
    try {
      readWholeFileInto(path, "page file", text, look);
      ADD_FAILURE() << "no error";
    } catch (const VintrelError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": changed during the run (" + c.how + ")");
    }
  }
}

TEST(ParallelParse, SampleReaderSplitAmongThreadsPicksTheSameSeries) {
  testing::ThreadCountGuard guard;
  TempFolder db;
  std::mt19937 gen(9);
  std::uniform_int_distribution<int> v(-9999, 9999);
  // Two pages, the first large enough to be split among threads.
  std::vector<std::string> pages(2);
  // Counts series over both pages without a restart, so it matches the global indices: the first
  // series of TS1 follows the last of TS0.
  std::int64_t total = 0;
  for (std::size_t k = 0; k < pages.size(); ++k) {
    const std::size_t target = k == 0 ? (9u << 20) : 5000u;
    while (pages[k].size() < target) {
      // A line of spaces now and then, not counted in total. A reader that gave it an index would
      // pick the wrong series from there on.
      if (total % 53 == 7) pages[k] += "  \n";
      for (int j = 0; j < 8; ++j) {
        pages[k] += std::to_string(v(gen));
        pages[k] += (j == 7 ? "\n" : "\t");
      }
      ++total;
    }
    db.write("TS" + std::to_string(k) + ".txt", pages[k]);
  }
  // Ascending, starting at 0, with steps of 1 to 5000. The last series is added by hand, which
  // makes sure that the small second page is needed too.
  std::vector<GlobalIndex> wanted;
  for (GlobalIndex g = 0; g < total; g += 1 + static_cast<GlobalIndex>(gen() % 5000)) wanted.push_back(g);
  wanted.push_back(total - 1);
  const std::string folder = db.prefix();

  PageContainer whole;  // both pages, loaded by the page store
  for (std::int64_t k = 0; k < 2; ++k) {
    PageContainer page;
    std::int64_t len = -1, width = -1;
    DatabaseWidth dbWidth;
    loadPageOf(folder.c_str(), k, page, len, width, dbWidth);
    if (whole.empty()) whole.reset(width);
    // The page ends with this turn of the loop, so `whole` has to keep copies of its series.
    for (std::size_t i = 0; i < page.size(); ++i) whole.append(page.series(i));
  }
  ASSERT_EQ(static_cast<std::int64_t>(whole.size()), total);

  for (int threads : {1, 8}) {
    setThreadCount(threads);
    // Scan and sample are new for each thread count but shared by the two pages: the line counter
    // runs on from TS0 into TS1, so the pages must be given in order.
    SampleScan scan;
    PageContainer sample;
    for (std::int64_t k = 0; k < 2; ++k) extractSeriesFromPage(folder.c_str(), k, wanted, scan, sample);
    EXPECT_EQ(scan.linecounter, total) << threads;
    ASSERT_EQ(sample.size(), wanted.size()) << threads;
    for (std::size_t j = 0; j < wanted.size(); ++j) {
      // The sample follows the order of `wanted`, so entry j is compared with the series of that
      // global index in `whole`.
      ASSERT_TRUE(std::equal(sample.series(j), sample.series(j) + 8, whole.series(static_cast<std::size_t>(wanted[j]))))
          << threads << " " << wanted[j];
    }
  }

  // A bad line deep in the first page, on a line that is not wanted, is found
  // with its own line number at every thread count.
  std::string bad = pages[0];
  // Two thirds into the page and then on to the start of the next line, so with several threads
  // the bad line lies well away from the first part.
  std::size_t at = bad.find('\n', bad.size() * 2 / 3) + 1;
  const std::int64_t lineNo = std::count(bad.begin(), bad.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
  bad.insert(at, "1 2 3\n");
  db.write("TS0.txt", bad);
  for (int threads : {1, 8}) {
    setThreadCount(threads);
    SampleScan scan;
    PageContainer sample;
    try {
      // Series 0 is found on the first line, yet the rest of the page must still be checked.
      extractSeriesFromPage(folder.c_str(), 0, {0}, scan, sample);
      ADD_FAILURE() << "no error";
    } catch (const VintrelError& e) {
      EXPECT_EQ(std::string(e.what()), folder + "TS0.txt:" + std::to_string(lineNo) +
                                           ": 3 values on a series line, expected 8 as on " + folder + "TS0.txt:1")
          << threads;
    }
  }
}

}  // namespace
}  // namespace vintrel
