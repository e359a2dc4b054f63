// Reading chosen series of a page again by where their lines start: the
// same values as a whole load, and a page rewritten since told apart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/threads.h"
#include "io/page_ledger.h"
#include "pages/chosen_series.h"
#include "pages/page_reader.h"
#include "support/blackbox.h"

namespace vintrel {
namespace {

using testing::TempFolder;

using Rows = std::vector<std::vector<float>>;

// Copies every row out of the page's storage, so two pages can be compared with one == on values,
// row count and row widths. The copy stays valid after the page is loaded again.
Rows rowsOf(const PageContainer& page) {
  Rows out;
  for (std::size_t i = 0; i < page.size(); ++i) out.emplace_back(page.series(i), page.series(i) + page.width());
  return out;
}

// Page 0 of a folder as the first pass loads it, with its ledger and the
// starts of its series lines.
struct FirstLoad {
  // The load takes the shape from the page because len and width start at -1. The tests then hand
  // the resulting width, the ledger and the starts to readChosenSeries, so load() has to run
  // first.
  PageContainer page;
  std::int64_t len = -1;
  std::int64_t width = -1;
  DatabaseWidth dbWidth;
  PageLedger ledger;
  SeriesStarts starts;
  std::uint64_t fileBytes = 0;
  void load(const std::string& folder) {
    fileBytes = loadPageOf(folder.c_str(), 0, page, len, width, dbWidth, &ledger, &starts);
  }
};

// A page with every line rule: blank lines, blanks and tabs around values,
// a carriage return before a line feed, no line feed after the last line.
std::string oddPage(int series) {
  // Two blank lines come first, 5 bytes in all, so even series 0 does not start at byte 0.
  std::string text = "\n  \t\n";
  for (int i = 0; i < series; ++i) {
    const std::string a = std::to_string(i) + ".5";
    const std::string b = std::to_string(-3 * i);
    // The endings rotate with i: series 1 becomes a tab, a blank, "1.5", a tab, "-3", a blank, CR
    // and LF, while series 2 is followed by an empty line and one holding a single blank. Line
    // numbers and series indices therefore drift apart.
    switch (i % 4) {
      case 0:
        text += a + " " + b + "\n";
        break;
      case 1:
        text += "\t " + a + "\t" + b + " \r\n";
        break;
      case 2:
        text += a + "  " + b + "\n\n \n";
        break;
      default:
        text += a + " " + b + "\r\n";
        break;
    }
  }
  text += "7 8";  // the last line, without a line feed
  return text;
}

TEST(ChosenSeries, SameValuesAsTheWholePageOnAnyThreads) {
  TempFolder db;
  constexpr int kSeries = 300;  // several tasks of lines
  db.write("TS0.txt", oddPage(kSeries));
  const std::string folder = db.prefix();
  FirstLoad first;
  first.load(folder);
  const SeriesStarts& starts = first.starts;
  const std::int64_t width = first.width;
  PageLedger& ledger = first.ledger;
  // The unterminated "7 8" line is the extra series, so kSeries is itself a valid index, the last
  // one.
  ASSERT_EQ(starts.size(), static_cast<std::size_t>(kSeries + 1));
  const Rows all = rowsOf(first.page);

  std::vector<std::uint32_t> every(starts.size());
  for (std::uint32_t i = 0; i < every.size(); ++i) every[i] = i;
  std::vector<std::uint32_t> scattered;
  for (std::uint32_t i = 0; i < every.size(); i += 7) scattered.push_back(i);
  // The choices cover nothing at all, either end alone, both ends with a wide gap, adjacent lines,
  // runs mixed with gaps, every seventh series and the whole page. All are in ascending order.
  const std::vector<std::vector<std::uint32_t>> choices = {
      {}, {0}, {kSeries}, {0, kSeries}, {1, 2, 3, 4}, {5, 6, 200, 201, 202, kSeries - 1, kSeries}, scattered, every,
  };
  for (const int threads : {1, 4}) {
    const ThreadCountScope scope(threads);
    for (const auto& chosen : choices) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(chosen.size()) + " chosen");
      PageContainer some;
      std::uint64_t bytes = 0;
      ASSERT_TRUE(readChosenSeries(folder.c_str(), 0, starts, chosen, width, some, &ledger, bytes));
      // The byte count equals that of the whole load whatever was chosen, even for the empty
      // choice.
      EXPECT_EQ(bytes, first.fileBytes);
      Rows expected;
      for (const std::uint32_t i : chosen) expected.push_back(all[i]);
      EXPECT_EQ(rowsOf(some), expected);
      EXPECT_EQ(some.width(), width);
    }
  }
}

TEST(ChosenSeries, APageRewrittenSinceTheFirstPassIsToldApart) {
  const std::string before = "1 2\n3 4\n\n5 6\n";
  struct Case {
    const char* what;
    std::string after;
    bool keepTime;       // its modification time set back
    std::string thrown;  // empty: found moved (false), nothing thrown
  };
  // The first two cases differ in size or time and must throw. The other four keep both (13
  // bytes), so only the text at the remembered starts can give them away. In the joined case, byte
  // 4 begins "3 4", which alone looks like a good series of width 2; it just isn't at the start of
  // a line.
  const std::vector<Case> cases = {
      {"longer", before + "7 8\n", false, "13 bytes in the first pass, now 17"},
      {"same size, written", "1 2\n3 4\n\n5 7\n", false, "modified since the first pass"},
      {"a blank line moved, size and time kept", "1 2\n\n3 4\n5 6\n", true, ""},
      {"a line narrower, size and time kept", "1 2\n3 4\n\n56 \n", true, ""},
      {"a line joined to the one before, size and time kept", "1 2 3 4\n\n5 6\n", true, ""},
      {"a value not a number, size and time kept", "1 2\n3 x\n\n5 6\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder db;
    db.write("TS0.txt", before);
    const std::string folder = db.prefix();
    FirstLoad first;
    first.load(folder);
    // "1 2" and "3 4" take 4 bytes each with their line feeds, and the blank line takes byte 8, so
    // series 2 starts at 9.
    ASSERT_EQ(first.starts, (SeriesStarts{0, 4, 9}));

    const auto path = db.path() / "TS0.txt";
    const auto time = std::filesystem::last_write_time(path);
    db.write("TS0.txt", c.after);
    // Writing the file changes its time, so the time is set afterwards. The full second added
    // makes it differ however quickly the rewrite followed.
    std::filesystem::last_write_time(path, c.keepTime ? time : time + std::chrono::seconds(1));
    PageContainer some;
    std::uint64_t bytes = 0;
    if (c.thrown.empty()) {
      EXPECT_FALSE(readChosenSeries(folder.c_str(), 0, first.starts, {1, 2}, first.width, some, &first.ledger, bytes));
    } else {
      try {
        readChosenSeries(folder.c_str(), 0, first.starts, {1, 2}, first.width, some, &first.ledger, bytes);
        // Without this, a call that returned normally would let the case pass.
        ADD_FAILURE() << "nothing thrown";
      } catch (const VintrelError& e) {
        EXPECT_EQ(std::string(e.what()), path.string() + ": changed during the run (" + c.thrown + ")");
      }
    }
  }
}

TEST(ChosenSeries, AMissingPageGetsTheFolderHint) {
  TempFolder db;
  const std::string noSlash = db.path().string();
  PageContainer some;
  std::uint64_t bytes = 0;
  try {
    // With no final slash the page name is glued to the folder's name, so no such file is found.
    // The null ledger, the single start and the width 2 are only fillers here.
    readChosenSeries(noSlash.c_str(), 0, {0}, {0}, 2, some, nullptr, bytes);
    ADD_FAILURE() << "nothing thrown";
  } catch (const VintrelError& e) {
    EXPECT_NE(std::string(e.what()).find("end -f with '/'"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vintrel
