// Page files: naming, line rules, shape detection, loading and its errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "base/error.h"
#include "base/threads.h"
#include "io/file_text.h"
#include "kernels/series_lines.h"
#include "pages/database_width.h"
#include "pages/page_reader.h"
#include "support/blackbox.h"
#include "support/error_text.h"
#include "support/page_text.h"

namespace vintrel {
namespace {

using testing::errorOf;
using testing::TempFolder;

// Copies each series into its own vector of width() floats, so that two pages can be compared with
// == whatever blocks they hold.
std::vector<std::vector<float>> seriesOf(const PageContainer& page) {
  std::vector<std::vector<float>> out;
  for (std::size_t i = 0; i < page.size(); ++i) out.emplace_back(page.series(i), page.series(i) + page.width());
  return out;
}

// What loadPageOf fills, kept together so that several loads can share it. The page and dbWidth
// carry over from one load to the next: the first lets a page reuse the block of the page before,
// the second has a later page checked against the width of an earlier one.
struct Loaded {
  PageContainer page;
  std::int64_t len = -1;
  std::int64_t width = -1;
  DatabaseWidth dbWidth;
};

// The shape goes back to -1 before the call, so the len and width a test reads afterwards come
// from this load and not from the page before. The page and dbWidth are left as they are on
// purpose.
void load(const TempFolder& db, std::int64_t k, Loaded& l) {
  l.len = -1;
  l.width = -1;
  const std::string folder = db.prefix();
  loadPageOf(folder.c_str(), k, l.page, l.len, l.width, l.dbWidth);
}

// No separator is put in: "data" gives "dataTS0.txt", a file beside the folder rather than in it.
// The hint about a missing '/' in UnreadableFiles rests on this rule.
TEST(PageFileName, FolderIsAPlainPrefix) {
  EXPECT_EQ(pageFileName("data/", 12), "data/TS12.txt");
  EXPECT_EQ(pageFileName("data", 0), "dataTS0.txt");
  EXPECT_EQ(pageFileName("", 3), "TS3.txt");
}

// The length counts lines that hold a value, and the width is that of the first such line. "\n\n
// 1\t2  \n\n3 4\n\n" has six lines, of which two count, and its first series has two values, so
// the shape is 2 by 2.
TEST(DetectPageShape, CountsSeriesLinesAndValuesOfTheFirst) {
  struct Case {
    const char* text;
    std::int64_t len;
    std::int64_t width;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"\n\n  \t \n", 0, 0},  // blank lines are not series
      {"1 2 3\n4 5 6\n", 2, 3},
      {"1 2 3\n4 5 6", 2, 3},            // the last line counts without a line feed
      {"\n\n 1\t2  \n\n3 4\n\n", 2, 2},  // blank lines between series
      {"1 2\r\n3 4\r\n", 2, 2},          // CRLF
      {"7\n", 1, 1},                     // short lines count
  };
  for (const auto& c : cases) {
    // Starting at -1 makes an output that is left untouched fail, also in the cases that expect 0.
    std::int64_t len = -1;
    std::int64_t width = -1;
    testing::detectPageShape(c.text, len, width);
    EXPECT_EQ(len, c.len) << ::testing::PrintToString(c.text);
    EXPECT_EQ(width, c.width) << ::testing::PrintToString(c.text);
  }
}

TEST(LoadPage, ReadsOneSeriesPerLineInFileOrder) {
  TempFolder db;
  // Five lines, two of them blank, give three series. The values cover an exponent, both signs, a
  // missing digit before the point, tabs, trailing spaces and a last line without a line feed.
  db.write("TS0.txt", "\n1.5e3 -2 +3\n\n  0.25\t4\t.5  \n1 2 3");
  Loaded l;
  load(db, 0, l);
  EXPECT_EQ(l.len, 3);
  EXPECT_EQ(l.width, 3);
  EXPECT_EQ(seriesOf(l.page), (std::vector<std::vector<float>>{{1500, -2, 3}, {0.25f, 4, 0.5f}, {1, 2, 3}}));
}

// A page large enough to be read in parts by several threads, whose lines
// are counted part by part as they are read, loads as on one thread; a bad
// value near its end is reported at its line.
TEST(LoadPage, APageReadInPartsLoadsAsOnOneThread) {
  // An ASSERT leaves the test by returning, so the thread count is set back in a destructor, which
  // also runs then.
  struct Restore {
    ~Restore() { setThreadCount(0); }
  } restore;
  TempFolder db;
  std::string text;
  std::mt19937 gen(32);
  std::int64_t lines = 0;
  while (text.size() < (std::size_t{17} << 20)) {
    // Counts blank lines too, as error messages number the lines of the file, while len counts
    // series. The two differ here.
    ++lines;
    // About one line in eight is empty, one in eight holds white space alone, and the other six
    // are series of 64 values. Line endings are mixed, so a part can begin or end next to any of
    // these.
    switch (gen() % 8) {
      case 0:
        text += "\n";
        break;
      case 1:
        text += " \t \r\n";
        break;
      default:
        for (int j = 0; j < 64; ++j)
          text += std::to_string(static_cast<int>(gen() % 2001) - 1000) + (j < 63 ? " " : "");
        text += gen() % 2 ? "\r\n" : "\n";
    }
  }
  db.write("TS0.txt", text);
  Loaded one;
  Loaded many;
  setThreadCount(1);
  load(db, 0, one);
  setThreadCount(8);
  load(db, 0, many);
  // Keeps the comparisons below from passing on a nearly empty page. A series line has at most 385
  // bytes (64 values of up to 5 characters, 63 spaces, CRLF), so 17 MiB hold some 46,000 of them.
  ASSERT_GT(one.len, 10000);
  EXPECT_EQ(many.len, one.len);
  EXPECT_EQ(many.width, 64);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print rows of values.
  EXPECT_TRUE(seriesOf(many.page) == seriesOf(one.page));

  db.write("TS1.txt", text + "1 2 3 x\n");
  Loaded bad;
  const std::string name = db.prefix() + "TS1.txt";
  // The added line follows `lines` others, hence the + 1. It also has 4 values where the page has
  // 64, yet the message names the bad value: that is reported ahead of the wrong count.
  EXPECT_EQ(errorOf([&] { load(db, 1, bad); }),
            name + ":" + std::to_string(lines + 1) + ": bad value \"x\": not a decimal number");
}

TEST(LoadPage, ALargePageAfterAnotherHoldsOnlyItsOwnValues) {
  // Pages of 1 MiB of values and more pass their block on to the next page;
  // the next page must hold its own values, also where it is shorter.
  TempFolder db;
  // Value j of series i is value + (i + j) % 7, so neighbouring series differ and a row that lands
  // one place off is noticed. With two-digit values each line has 3072 bytes: 2048 digits, 1023
  // spaces and a line feed.
  const auto pageText = [](int series, int value) {
    std::string text;
    for (int i = 0; i < series; ++i) {
      for (int j = 0; j < 1024; ++j) text += std::to_string(value + (i + j) % 7) + (j < 1023 ? " " : "\n");
    }
    return text;
  };
  // 300 series of 1024 floats take 1,228,800 bytes and the 280 of the next page 1,146,880. Both
  // are above 1 MiB, which is 256 such series, so both pages take part in passing the block on.
  db.write("TS0.txt", pageText(300, 10));
  db.write("TS1.txt", pageText(280, 20));
  Loaded l;
  load(db, 0, l);
  ASSERT_EQ(l.page.size(), 300u);
  // Kept as an address to compare with; nothing is read through it after the next load.
  const float* first = l.page.series(0);
  load(db, 1, l);
  ASSERT_EQ(l.len, 280);
  EXPECT_EQ(l.page.series(0), first);  // the same block, not a fresh one
  for (std::size_t i = 0; i < l.page.size(); ++i) {
    for (std::size_t j = 0; j < 1024; ++j) {
      // This page holds 20 to 26 and the one before held 10 to 16, so a value left over in the
      // shared block cannot pass for a right one.
      ASSERT_EQ(l.page.series(i)[j], static_cast<float>(20 + (i + j) % 7)) << i << " " << j;
    }
  }
  // A larger page takes a fresh block with room to spare, which a page a
  // little larger still then shares.
  db.write("TS2.txt", pageText(320, 30));
  db.write("TS3.txt", pageText(330, 40));
  load(db, 2, l);
  const float* grown = l.page.series(0);
  load(db, 3, l);
  ASSERT_EQ(l.len, 330);
  EXPECT_EQ(l.page.series(0), grown);
  // The last value of the last series: (329 + 1023) % 7 is 1, so 41 is expected.
  EXPECT_EQ(l.page.series(329)[1023], static_cast<float>(40 + (329 + 1023) % 7));
  // From here on `first` is the block the page holds now, the one that the release below gives up.
  first = grown;
  // A container much smaller than the kept block does not take it.
  releasePage(l.page);
  PageContainer small;
  // Width first, then the number of series: 10 series of 1024 floats need 40,960 bytes, far less
  // than the 330 series just held.
  small.reset(1024, 10);
  EXPECT_NE(small.appendSeries(10), first);
}

TEST(PageContainer, ABorrowedPageReadsInPlaceAndCopiesBeforeAnyChange) {
  // An array's rows are read where they are; every change works on a copy,
  // so the array is never written, and a reset or release forgets it.
  const std::vector<float> rows = {1, 2, 3, 4, 5, 6};
  using Change = std::function<void(PageContainer&)>;
  struct Case {
    const char* name;
    Change change;
    std::vector<float> values;  // the page's after the change, series after series
  };
  const std::vector<Case> cases = {
      {"none", [](PageContainer&) {}, {1, 2, 3, 4, 5, 6}},
      {"append",
       [](PageContainer& p) {
         // The temporary vector is gone at the end of this statement, while the values are read
         // later, so append has to copy the two floats. It takes no length: the page's width of 2
         // says how many to read.
         p.append(std::vector<float>{7, 8}.data());
       },
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"keepOnly",
       [](PageContainer& p) {
         // One flag per series, in order. Of {1, 2}, {3, 4} and {5, 6} the middle one goes, and
         // the last closes up behind the first.
         p.keepOnly({true, false, true});
       },
       {1, 2, 5, 6}},
      {"series", [](PageContainer& p) { p.series(1)[0] = 9; }, {1, 2, 9, 4, 5, 6}},
      {"truncate", [](PageContainer& p) { p.truncate(1); }, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageContainer page;
    page.borrow(rows.data(), 3, 2);
    ASSERT_EQ(page.size(), 3u);
    ASSERT_EQ(page.width(), 2);
    // The cast picks the const series(). The other one hands out a pointer that can be written
    // through and so counts as a change: it would copy the rows first, and the address would no
    // longer be that of the array.
    EXPECT_EQ(static_cast<const PageContainer&>(page).series(0), rows.data());
    c.change(page);
    // Read through a const reference for the same reason, so that in the "none" case the page is
    // still borrowed while it is checked.
    const PageContainer& view = page;
    std::vector<float> got;
    for (std::size_t i = 0; i < view.size(); ++i) got.insert(got.end(), view.series(i), view.series(i) + 2);
    EXPECT_EQ(got, c.values);
    EXPECT_EQ(rows, (std::vector<float>{1, 2, 3, 4, 5, 6}));
  }
  PageContainer page;
  page.borrow(rows.data(), 3, 2);
  page.reset(2, 1);
  EXPECT_FALSE(page.borrowed());
  // After the reset a new series must get storage of the page's own; at the array's address,
  // filling it would write to the caller's rows.
  EXPECT_NE(page.appendSeries(1), rows.data());
  page.borrow(rows.data(), 3, 2);
  releasePage(page);
  EXPECT_FALSE(page.borrowed());
  EXPECT_TRUE(page.empty());
}

TEST(LoadPage, AGuessALittleAboveThePageBeforeTakesItsBlock) {
  // A page's series are guessed from its first line's length; a first line a
  // little shorter than the rest guesses more than the block of the page
  // before holds, which is taken all the same. A page with more series than
  // the block holds then grows it and keeps every value.
  TempFolder db;
  const auto value = [](int i, int j) { return 10 + (i + j) % 7; };
  // Lines of 1024 two-digit values; line 0 has `shorter` of them as one
  // digit, or `longer` of them as three digits.
  const auto pageText = [&](int series, int shorter, int longer) {
    std::string text;
    for (int i = 0; i < series; ++i) {
      for (int j = 0; j < 1024; ++j) {
        int v = value(i, j);
        if (i == 0 && j < shorter) v %= 10;
        if (i == 0 && j < longer) v += 100;
        text += std::to_string(v) + (j < 1023 ? " " : "\n");
      }
    }
    return text;
  };
  const auto expected = [&](int i, int j, int shorter, int longer) {
    int v = value(i, j);
    if (i == 0 && j < shorter) v %= 10;
    if (i == 0 && j < longer) v += 100;
    return static_cast<float>(v);
  };
  db.write("TS0.txt", pageText(300, 0, 0));
  db.write("TS1.txt", pageText(300, 150, 0));
  db.write("TS2.txt", pageText(420, 0, 1010));
  Loaded l;
  load(db, 0, l);
  const float* first = l.page.series(0);
  load(db, 1, l);
  ASSERT_EQ(l.len, 300);
  EXPECT_EQ(l.page.series(0), first);
  for (int i = 0; i < 300; ++i) {
    for (int j = 0; j < 1024; ++j) ASSERT_EQ(l.page.series(i)[j], expected(i, j, 150, 0)) << i << " " << j;
  }
  // No address is compared here, as growing may move the block; what counts is that the series
  // read before the growth are still right after it.
  load(db, 2, l);
  ASSERT_EQ(l.len, 420);
  for (int i = 0; i < 420; ++i) {
    for (int j = 0; j < 1024; ++j) ASSERT_EQ(l.page.series(i)[j], expected(i, j, 0, 1010)) << i << " " << j;
  }
}

TEST(LoadPage, CrlfReadsLikeLf) {
  TempFolder db;
  db.write("TS0.txt", "1 2\n3 4\n");
  db.write("TS1.txt", "1 2\r\n3 4\r\n");
  Loaded a, b;
  load(db, 0, a);
  load(db, 1, b);
  // Each row is width() long, so this compares the shape as well: a carriage return taken as part
  // of a value or as a value of its own would show.
  EXPECT_EQ(seriesOf(a.page), seriesOf(b.page));
}

TEST(LoadPage, LongTokensAreValues) {
  TempFolder db;
  const std::string longZero = "0.000000000000000000000000000000000000000000000000001";
  const std::string longNumber = "12345.678901234567890123456789012345678901234567890";
  db.write("TS0.txt", longZero + " " + longNumber + "\n");
  Loaded l;
  load(db, 0, l);
  ASSERT_EQ(l.len, 1);
  EXPECT_EQ(l.page.series(0)[0], 0.0f);
  // Floats near 12345 are 1/1024 apart, so the 17 digits written here are enough to settle the
  // same float as the 49 in the file.
  EXPECT_EQ(l.page.series(0)[1], static_cast<float>(12345.678901234567));
}

TEST(LoadPage, EmptyPageHoldsNoSeriesAndKeepsTheDatabaseWidth) {
  TempFolder db;
  db.write("TS0.txt", "");
  db.write("TS1.txt", "1 2\n");
  db.write("TS2.txt", "\n \n");
  Loaded l;
  // An empty first page reports width 0 but must not fix the database's width at 0, or the next
  // page, 2 wide, would be turned down.
  load(db, 0, l);
  EXPECT_EQ(l.len, 0);
  EXPECT_EQ(l.width, 0);
  EXPECT_TRUE(l.page.empty());
  load(db, 1, l);
  EXPECT_EQ(l.len, 1);
  EXPECT_EQ(l.width, 2);
  load(db, 2, l);
  EXPECT_EQ(l.len, 0);
  // A page without series has no width of its own and reports the one set by TS1.
  EXPECT_EQ(l.width, 2);
}

TEST(LoadPage, ErrorsNameFileLineAndCause) {
  struct Case {
    std::string page0;
    std::string page1;    // loaded after page 0 when not empty
    std::string message;  // with "<f>" standing for the folder prefix
  };
  const std::vector<Case> cases = {
      {"1 2\n3 abc\n", "", "<f>TS0.txt:2: bad value \"abc\": not a decimal number"},
      {"3,25 1\n", "", "<f>TS0.txt:1: bad value \"3,25\": not a decimal number"},
      {"1.5x 1\n", "", "<f>TS0.txt:1: bad value \"1.5x\": not a decimal number"},
      {"nan 1\n", "", "<f>TS0.txt:1: bad value \"nan\": not a decimal number"},
      {"1 -inf\n", "", "<f>TS0.txt:1: bad value \"-inf\": not a decimal number"},
      {"1 +-2\n", "", "<f>TS0.txt:1: bad value \"+-2\": not a decimal number"},
      {"1 0x10\n", "", "<f>TS0.txt:1: bad value \"0x10\": not a decimal number"},
      {"1e39 1\n", "", "<f>TS0.txt:1: bad value \"1e39\": outside the range of a 32-bit float"},
      {"1 2\n1e400 2\n", "", "<f>TS0.txt:2: bad value \"1e400\": outside the range of a 32-bit float"},
      {std::string("1 2\n3 4\x01\n"), "", "<f>TS0.txt:2: bad value \"4\\x01\": not a decimal number"},
      {std::string("1 2\n3 \0 4\n", 10), "", "<f>TS0.txt:2: bad value \"\\x00\": not a decimal number"},
      {"1 2 3\n\n4 5\n", "", "<f>TS0.txt:3: 2 values on a series line, expected 3 as on <f>TS0.txt:1"},
      {"\n1 2\n3 4 5 6\n", "", "<f>TS0.txt:3: 4 values on a series line, expected 2 as on <f>TS0.txt:2"},
      {"1 2\n", "\n\n1 2 3\n", "<f>TS1.txt:3: 3 values on a series line, expected 2 as on <f>TS0.txt:1"},
      {"1 2\n", "3 4\n5\n", "<f>TS1.txt:2: 1 values on a series line, expected 2 as on <f>TS0.txt:1"},
  };
  for (const auto& c : cases) {
    // A folder and a Loaded of its own for each case, so the width learnt in one case does not
    // reach the next.
    TempFolder db;
    db.write("TS0.txt", c.page0);
    if (!c.page1.empty()) db.write("TS1.txt", c.page1);
    std::string expected = c.message;
    // The search starts again from the front after each replacement, so it ends only if the folder
    // prefix does not itself contain "<f>".
    for (auto pos = expected.find("<f>"); pos != std::string::npos; pos = expected.find("<f>")) {
      expected.replace(pos, 3, db.prefix());
    }
    Loaded l;
    // Both loads run inside errorOf, so an unexpected error from page 0 shows up as a wrong
    // message.
    EXPECT_EQ(errorOf([&] {
                load(db, 0, l);
                if (!c.page1.empty()) load(db, 1, l);
              }),
              expected);
  }
}

TEST(LoadPage, LongTokenIsCutInTheMessage) {
  TempFolder db;
  db.write("TS0.txt", "1 " + std::string(1000000, 'x') + "\n");
  Loaded l;
  // A message quotes at most the first 40 characters here and marks the cut with "...", so a
  // million-byte token does not end up in it.
  EXPECT_EQ(errorOf([&] { load(db, 0, l); }),
            db.prefix() + "TS0.txt:1: bad value \"" + std::string(40, 'x') + "...\": not a decimal number");
}

TEST(LoadPage, UnreadableFiles) {
  TempFolder db;
  // A directory can be opened for reading, and it is the read that fails. This gives "cannot
  // read", whereas the missing TS1.txt below gives "cannot open".
  std::filesystem::create_directory(db.path() / "TS0.txt");
  Loaded l;
  EXPECT_EQ(errorOf([&] { load(db, 0, l); }), "cannot read page file \"" + db.prefix() + "TS0.txt\": Is a directory");
  EXPECT_EQ(errorOf([&] { load(db, 1, l); }),
            "cannot open page file \"" + db.prefix() + "TS1.txt\": No such file or directory");

  // Without the final slash the prefix runs into the file name and points beside the folder. As a
  // folder of exactly that name exists, the message adds how to end -f.
  const std::string noSlash = db.path().string();
  EXPECT_EQ(errorOf([&] {
              std::int64_t len = -1, width = -1;
              loadPageOf(noSlash.c_str(), 1, l.page, len, width, l.dbWidth);
            }),
            "cannot open page file \"" + noSlash + "TS1.txt\": No such file or directory; the folder \"" + noSlash +
                "\" exists: end -f with '/', as in -f " + noSlash + "/");
}

TEST(LoadPage, GivenShapeMustMatchTheFile) {
  TempFolder db;
  db.write("TS0.txt", "1 2\n3 4\n");
  const std::string name = db.prefix() + "TS0.txt";
  PageContainer page;
  DatabaseWidth dbWidth;
  // Values set beforehand are the shape the file must have, not room for a result: 2 lines pass
  // against 2 and fail against 3. That message has no line number, as it concerns the whole file.
  std::int64_t len = 2, width = 2;
  readPageFile(name, page, len, width, dbWidth);
  EXPECT_EQ(page.size(), 2u);
  len = 3;
  EXPECT_EQ(errorOf([&] { readPageFile(name, page, len, width, dbWidth); }), name + ": 2 series lines, expected 3");
}

TEST(ParseValue, StopsWhereTheNumberEnds) {
  const std::string text = "-12.5e1,";
  float v = 0;
  const ValueResult r = parseValue(text.data(), text.data() + text.size(), v);
  EXPECT_EQ(r.ec, ValueError::kNone);
  // The number "-12.5e1" is seven characters long, and the comma after it is left to the caller
  // without an error. LoadPage, which needs whole tokens, turns down "3,25".
  EXPECT_EQ(r.ptr, text.data() + 7);
  EXPECT_EQ(v, -125.0f);
  // Rounded through double, then to float.
  const std::string close = "0.1";
  parseValue(close.data(), close.data() + close.size(), v);
  EXPECT_EQ(v, static_cast<float>(0.1));
}

TEST(ReadFully, LoopsOverShortReads) {
  TempFolder db;
  std::string content;
  for (int i = 0; i < 1000; ++i) content += std::to_string(i) + " ";
  db.write("f", content);
  const int fd = ::open((db.path() / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fileSize(fd), static_cast<long long>(content.size()));
  // Finding the size must not move the position, or the read below would start somewhere other
  // than the beginning.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);  // position restored
  // Ten bytes more than the file has, so the read meets the end of the file before the buffer is
  // full. It must then return the 3890 bytes it got rather than fail or wait for more.
  std::string buffer(content.size() + 10, '\0');
  EXPECT_EQ(readFully(fd, buffer.data(), buffer.size(), 7), static_cast<long long>(content.size()));
  EXPECT_EQ(buffer.substr(0, content.size()), content);
  ::close(fd);
}

}  // namespace
}  // namespace vintrel

namespace vintrel {
namespace {

// The short-decimal path and the full conversion agree on every form.
TEST(ParseValue, AgreesWithAFullConversion) {
  // A fixed seed, so a failing text comes up again on the next run.
  std::mt19937 gen(3);
  const std::string alphabet = "0123456789";
  for (int trial = 0; trial < 200000; ++trial) {
    std::string text;
    if (gen() % 3 == 0) text += (gen() % 2) ? '-' : '+';
    // Zero digits are possible here and after the point, so some texts are no numbers at all, such
    // as "", "+" or ".". With at most 11 digits and an exponent up to 19 the values stay below
    // 1e30, inside the float range.
    const int intDigits = static_cast<int>(gen() % 12);
    for (int i = 0; i < intDigits; ++i) text += alphabet[gen() % 10];
    if (gen() % 2) {
      text += '.';
      const int fracDigits = static_cast<int>(gen() % 12);
      for (int i = 0; i < fracDigits; ++i) text += alphabet[gen() % 10];
    }
    if (gen() % 8 == 0) {
      text += 'e';
      text += std::to_string(static_cast<int>(gen() % 40) - 20);
    }
    float got = -1;
    const ValueResult r = parseValue(text.data(), text.data() + text.size(), got);
    // std::from_chars takes no leading '+', so the sign is skipped here and put back on the result
    // below.
    const char* digits = text.data() + ((text[0] == '-' || text[0] == '+') ? 1 : 0);
    double want = 0;
    const auto [ptr, ec] = std::from_chars(digits, text.data() + text.size(), want);
    // Where the full conversion finds no number, parseValue must report an error too. Which error
    // it is does not matter here.
    if (ec != std::errc() || digits == text.data() + text.size() || !(std::isdigit(*digits) || *digits == '.')) {
      EXPECT_NE(r.ec, ValueError::kNone) << text;
      continue;
    }
    // Negating the finished double turns the 0 of "-0" into -0.0, which the sign check below
    // expects.
    if (text[0] == '-') want = -want;
    ASSERT_EQ(r.ec, ValueError::kNone) << text;
    EXPECT_EQ(r.ptr, ptr) << text;
    EXPECT_EQ(got, static_cast<float>(want)) << text;
    // -0.0 == 0.0 holds, so the comparison above would miss a lost sign.
    EXPECT_EQ(std::signbit(got), std::signbit(static_cast<float>(want))) << text;
  }
}

}  // namespace
}  // namespace vintrel

namespace vintrel {
namespace {

// Only a value above the float range is an error; one too small for a float,
// or even for a double, rounds to 0 as 1e-50 does.
TEST(ParseValue, TinyValuesRoundToZeroAndOnlyLargeOnesAreErrors) {
  struct Case {
    const char* text;
    ValueError ec;
    float value;
    bool negative;
  };
  // Neither the exponent nor the digits alone decide. "0.001e312" is 1e309, above the largest
  // double, about 1.8e308; "100000e-329" is 1e-324, less than half the smallest double above zero,
  // so it rounds to 0. "1e39" fits a double but not a float, whose limit is about 3.4e38.
  // "1.4e-45" is the smallest float above zero and must not be lost.
  const Case cases[] = {
      {"1e-50", ValueError::kNone, 0.0f, false},
      {"1e-400", ValueError::kNone, 0.0f, false},
      {"-1e-400", ValueError::kNone, 0.0f, true},
      {"+1e-400", ValueError::kNone, 0.0f, false},
      {"1e-99999999999999999999999", ValueError::kNone, 0.0f, false},
      {"0.00000000000000000000000000000000000000000000000000001e-300", ValueError::kNone, 0.0f, false},
      {"123456789e-420", ValueError::kNone, 0.0f, false},
      {"1.4e-45", ValueError::kNone, 1.4e-45f, false},
      {"1e39", ValueError::kOutOfRange, 0.0f, false},
      {"1e400", ValueError::kOutOfRange, 0.0f, false},
      {"-1e400", ValueError::kOutOfRange, 0.0f, false},
      {"1e99999999999999999999999", ValueError::kOutOfRange, 0.0f, false},
      {"0.001e312", ValueError::kOutOfRange, 0.0f, false},
      {"100000e-329", ValueError::kNone, 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    // None of the cases expects 7, so a value that was not written is noticed.
    float v = 7;
    const ValueResult r = parseValue(text.data(), text.data() + text.size(), v);
    EXPECT_EQ(r.ec, c.ec);
    // After an error neither the value nor the end pointer is checked; the 0 in those cases is a
    // filler.
    if (c.ec != ValueError::kNone) continue;
    EXPECT_EQ(r.ptr, text.data() + text.size());
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(std::signbit(v), c.negative);
  }
}

}  // namespace
}  // namespace vintrel
