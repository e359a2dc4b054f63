// A page file read a part at a time through small buffers loads as the whole
// text read line by line would: every cut of the file into ranges, every
// place of a piece's end in a line, faults and their line numbers, and a file
// that changes between the two sweeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/threads.h"
#include "io/file_text.h"
#include "pages/page_reader.h"
#include "pages/page_stream.h"
#include "support/blackbox.h"
#include "support/error_text.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::errorOf;
using testing::TempFolder;

// The tokens the texts below are made of: values exact in float, and tokens
// that are not values.
const std::vector<std::string> kValues = {"1", "-2", "+3", ".5", "-0.25", "4e1", "25E-2", "007", "-12345678"};
const std::set<std::string> kBadTokens = {"2x", "1..5", "--1", "x"};

// What loading a text must give, worked out on the whole text line by line:
// the shape and series of its series lines, or the message of its first bad
// line.
struct Expected {
  std::int64_t len = 0;
  std::int64_t width = 0;
  std::vector<std::vector<float>> series;
  SeriesStarts starts;  // the byte offset of each series line
  std::string error;    // empty when it loads
};

Expected referenceLoad(const std::string& text, const std::string& file) {
  const std::vector<std::string> lines = testing::splitLines(text);
  SeriesStarts lineStarts;
  for (std::size_t i = 0, at = 0; i < lines.size(); at += lines[i].size() + 1, ++i) lineStarts.push_back(at);
  Expected e;
  std::int64_t firstLine = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> tokens;
    std::string token;
    for (char c : line + " ") {
      if (c == ' ' || c == '\t') {
        if (!token.empty()) tokens.push_back(token);
        token.clear();
      } else {
        token += c;
      }
    }
    if (tokens.empty()) continue;
    const std::string at = file + ":" + std::to_string(i + 1) + ": ";
    if (firstLine == 0) {
      firstLine = static_cast<std::int64_t>(i + 1);
      e.width = static_cast<std::int64_t>(tokens.size());
    }
    if (static_cast<std::int64_t>(tokens.size()) != e.width) {
      e.error = at + std::to_string(tokens.size()) + " values on a series line, expected " + std::to_string(e.width) +
                " as on " + file + ":" + std::to_string(firstLine);
      return e;
    }
    std::vector<float> values;
    for (const std::string& t : tokens) {
      if (kBadTokens.count(t) != 0) {
        e.error = at + "bad value \"" + t + "\": not a decimal number";
        return e;
      }
      values.push_back(std::strtof(t.c_str(), nullptr));
    }
    e.series.push_back(values);
    e.starts.push_back(lineStarts[i]);
  }
  e.len = static_cast<std::int64_t>(e.series.size());
  return e;
}

// Loads page 0 of `db` and compares what it gives, with where each series
// line starts, with referenceLoad.
void expectLoadsAsReference(const TempFolder& db, const std::string& text) {
  db.write("TS0.txt", text);
  const std::string folder = db.prefix();
  const Expected want = referenceLoad(text, folder + "TS0.txt");
  PageContainer page;
  std::int64_t len = -1;
  std::int64_t width = -1;
  DatabaseWidth dbWidth;
  SeriesStarts starts;
  const std::string error =
      errorOf([&] { loadPageOf(folder.c_str(), 0, page, len, width, dbWidth, nullptr, &starts); });
  if (!want.error.empty()) {
    EXPECT_EQ(error, want.error);
    return;
  }
  ASSERT_EQ(error, "(no error)");
  EXPECT_EQ(len, want.len);
  EXPECT_EQ(width, want.width);
  EXPECT_EQ(starts, want.starts);
  ASSERT_EQ(page.size(), want.series.size());
  for (std::size_t i = 0; i < page.size(); ++i) {
    ASSERT_EQ(std::vector<float>(page.series(i), page.series(i) + width), want.series[i]) << "series " << i;
  }
}

// A line cut by the end of a buffer's first piece at each of its bytes: the
// piece ends c bytes into it for every c from 0 to past its line feed, the
// CR LF cut between its bytes among them. The line is also a faulty one,
// with a bad value or a value missing, so the fault's line number is found
// on a line that crosses a piece's end.
TEST(PageStream, ALineCutByAPieceEndAtEachOfItsBytesLoadsAsReadWhole) {
  testing::ThreadCountGuard guard;
  const std::string first = "0 0 0\n";  // sets the width
  const std::vector<std::string> targets = {"  -1.5\t2 \t+3e1\r\n", "  -1.5\t2x \t+3e1\r\n", "  -1.5\t \t+3e1\r\n",
                                            "4e1 " + std::string(40, '0') + "7 8\n"};
  const std::string rest = "4 5 6\n\n \t\n7 8 9";  // the last line has no line feed
  TempFolder db;
  for (const std::string& target : targets) {
    for (std::size_t buffer : {std::size_t{24}, std::size_t{64}}) {
      for (std::size_t c = 0; c <= target.size() + 1; ++c) {
        // The blank-only line that pads the text up to `buffer - c` bytes.
        if (buffer < first.size() + c + 1) continue;
        const std::size_t pad = buffer - first.size() - c;
        const std::string text = first + std::string(pad - 1, ' ') + "\n" + target + rest;
        for (std::size_t ranges : {1, 2, 5}) {
          for (int threads : {1, 4}) {
            SCOPED_TRACE(::testing::Message()
                         << "line " << ::testing::PrintToString(target) << " cut " << c << " bytes in by a buffer of "
                         << buffer << ", " << ranges << " ranges, " << threads << " threads");
            setThreadCount(threads);
            PageStreamScope scope(buffer, ranges);
            expectLoadsAsReference(db, text);
          }
        }
      }
    }
  }
}

// Texts with every kind of line, each cut into every number of ranges from
// one to more than its bytes (every byte a range's start among them), read
// through buffers of 1 byte to the default: the same series, shapes and
// faults, with the line numbers of faults in late parts.
TEST(PageStream, EveryCutIntoRangesLoadsAsReadWhole) {
  testing::ThreadCountGuard guard;
  std::mt19937 gen(71);
  const auto seriesLine = [&](int width) {
    std::string line = gen() % 3 == 0 ? " " : "";
    for (int j = 0; j < width; ++j) {
      line += kValues[gen() % kValues.size()];
      if (j + 1 < width) line += gen() % 4 == 0 ? " \t" : (gen() % 2 ? " " : "\t");
    }
    if (gen() % 4 == 0) line += "\t ";
    return line + (gen() % 3 == 0 ? "\r\n" : "\n");
  };
  const auto mixedText = [&](int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
      switch (gen() % 7) {
        case 0:
          text += "\n";
          break;
        case 1:
          text += gen() % 2 ? " \t \r\n" : "\r\n";
          break;
        default:
          text += seriesLine(3);
      }
    }
    return text;
  };
  std::vector<std::string> texts = {
      "",
      "\n",
      "\r\n",
      "\n \n\t\n",
      "7",
      "7\n",
      "1 2\r",
      " 1\t2 ",
      "1 2\n3 4",
      "\n\n1 2 3\n",
      "1 2\n\n3\n",           // a value missing, line 3
      "1 2\n3 4\n5 2x",       // a bad value on the last line, which has no line feed
      "1 2\n3 4\r\n5 6 7\r",  // a value too many on the last line
  };
  for (int i = 0; i < 4; ++i) texts.push_back(mixedText(12));
  std::string late = mixedText(20);
  late += "1 x 3\n" + mixedText(3);  // a fault in one of the last parts
  texts.push_back(late);
  texts.push_back(mixedText(8) + "1 2\n" + mixedText(3));  // a value missing late

  TempFolder db;
  for (const std::string& text : texts) {
    for (std::size_t ranges = 1; ranges <= text.size() + 2; ++ranges) {
      for (std::size_t buffer : {std::size_t{1}, std::size_t{5}, kReadBufferBytes}) {
        SCOPED_TRACE(::testing::Message()
                     << ::testing::PrintToString(text) << " in " << ranges << " ranges, buffer of " << buffer);
        setThreadCount(ranges % 2 == 0 ? 4 : 1);
        PageStreamScope scope(buffer, ranges);
        expectLoadsAsReference(db, text);
      }
    }
  }
}

// A page of several MiB read in the parts the thread count gives, through the
// default buffers: a line longer than a buffer, and faults in a late part and
// in the middle, found at their lines.
TEST(PageStream, ALargePageLoadsAsReadWhole) {
  testing::ThreadCountGuard guard;
  std::mt19937 gen(72);
  const auto line = [&](const std::string& token) {
    std::string l;
    for (int j = 0; j < 32; ++j) l += (token.empty() ? kValues[gen() % kValues.size()] : token) + (j < 31 ? " " : "\n");
    return l;
  };
  std::string text;
  bool longLine = false;
  while (text.size() < (std::size_t{5} << 20)) {
    if (gen() % 11 == 0) text += gen() % 2 ? "\n" : " \r\n";
    text += line("");
    if (!longLine && text.size() > (std::size_t{2} << 20)) {
      text += line(std::string(20000, '0') + "1");  // 640 KB: longer than a buffer
      longLine = true;
    }
  }
  std::string badLine = line("");
  badLine = "x" + badLine.substr(badLine.find(' '));  // a bad value first
  TempFolder db;
  for (int threads : {1, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    setThreadCount(threads);
    expectLoadsAsReference(db, text);
    std::string bad = text;
    bad.insert(bad.find('\n', bad.size() - 1000) + 1, badLine);
    expectLoadsAsReference(db, bad);
    bad.insert(bad.find('\n', bad.size() / 2) + 1, "1 2\n");
    expectLoadsAsReference(db, bad);
  }
}

// The first sweep parses into room for the series a page's first series line
// suggests, or as many as given: a first line far longer than the rest
// leaves most parts to the second sweep, one far shorter leaves room over,
// and a first series line past the first 64 KiB leaves every part to it.
TEST(PageStream, PagesParsedOnTheWayOrLaterLoadAsReadWhole) {
  testing::ThreadCountGuard guard;
  std::string shortLines;
  for (int i = 0; i < 3000; ++i) shortLines += std::to_string(i % 10) + " " + kValues[i % kValues.size()] + "\n";
  std::string longLines;
  for (int i = 0; i < 300; ++i) longLines += std::string(300, '0') + std::to_string(i) + "\t-2\r\n";
  const std::vector<std::string> texts = {
      std::string(900, '0') + "1 2\n" + shortLines, "1 2\n" + longLines, std::string(70000, '\n') + shortLines,
      std::string(900, '0') + "1 2\n" + shortLines + "1 2 3\n" + shortLines,  // a fault in a part parsed late
  };
  TempFolder db;
  for (const std::string& text : texts) {
    for (std::size_t ranges : {0, 7}) {
      for (int threads : {1, 4}) {
        SCOPED_TRACE(::testing::Message()
                     << text.size() << " bytes, " << ranges << " ranges, " << threads << " threads");
        setThreadCount(threads);
        PageStreamScope scope(kReadBufferBytes / 64, ranges);
        expectLoadsAsReference(db, text);
      }
    }
  }

  // A page of a given shape, as a later page of a pass is loaded: the same
  // values, or the page's own count when it holds another.
  const std::string text = "1 2\n" + longLines;
  db.write("TS0.txt", text);
  const std::string folder = db.prefix();
  const Expected want = referenceLoad(text, folder + "TS0.txt");
  for (std::int64_t given : {want.len, want.len + 1, want.len - 1}) {
    PageContainer page;
    std::int64_t len = given;
    std::int64_t width = 2;
    DatabaseWidth dbWidth{2, folder + "TS0.txt", 1};
    const std::string error = errorOf([&] { loadPageOf(folder.c_str(), 0, page, len, width, dbWidth); });
    if (given != want.len) {
      EXPECT_EQ(error, folder + "TS0.txt: 301 series lines, expected " + std::to_string(given));
      continue;
    }
    ASSERT_EQ(error, "(no error)");
    ASSERT_EQ(page.size(), want.series.size());
    for (std::size_t i = 0; i < page.size(); ++i) {
      ASSERT_EQ(std::vector<float>(page.series(i), page.series(i) + 2), want.series[i]) << "series " << i;
    }
  }
}

// The second sweep finds the file no longer the one it counted: shorter,
// longer, written to (its modification time changed), or holding other lines
// of the same size at the same modification time. The first sweep finds it
// shorter than it was when opened.
TEST(PageStream, AFileChangedBetweenOrBeforeTheSweepsIsAnError) {
  testing::ThreadCountGuard guard;
  std::string text;
  for (int i = 0; i < 400; ++i) text += std::to_string(i) + " " + std::to_string(i % 7) + "\n";
  const std::string size = std::to_string(text.size());
  struct Case {
    const char* what;
    bool beforeCount;  // changed before the first sweep instead of between the sweeps
    std::function<void(const TempFolder& db, const std::string& path)> change;
    std::string how;
  };
  const std::vector<Case> cases = {
      {"truncated", false, [](const TempFolder&, const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1000), 0); },
       "read 1000 of its " + size + " bytes"},
      {"truncated before the count", true,
       [](const TempFolder&, const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1000), 0); },
       "read 1000 of its " + size + " bytes"},
      {"grown", false, [&](const TempFolder& db, const std::string&) { db.write("TS0.txt", text + "1 2 3\n"); },
       size + " bytes when opened, " + std::to_string(text.size() + 6) + " after the read"},
      {"written to", false,
       [](const TempFolder&, const std::string& p) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       "written to while it was read"},
      {"other lines, same size and time", false,
       [&](const TempFolder& db, const std::string& p) {
         struct stat st {};
         ASSERT_EQ(::stat(p.c_str(), &st), 0);
         std::string other = text;
         const std::size_t at = other.find("200 4\n");
         other.replace(at, 6, "\n\n\n\n\n\n");
         db.write("TS0.txt", other);
         const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       "written to while it was read"},
  };
  for (const Case& c : cases) {
    for (std::size_t ranges : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << ranges << " ranges");
      setThreadCount(ranges > 1 ? 4 : 1);
      PageStreamScope scope(64, ranges);
      TempFolder db;
      db.write("TS0.txt", text);
      const std::string path = (db.path() / "TS0.txt").string();
      std::vector<float> out(400 * 2);
      DatabaseWidth origin{2, path, 1};
      EXPECT_EQ(errorOf([&] {
                  const OpenedFile f = openRegularFile(path, "page file");
                  if (c.beforeCount) c.change(db, path);
                  const FileParts counted = countFileParts(f, path);
                  ASSERT_EQ(counted.seriesLines, 400);
                  c.change(db, path);
                  parseFileParts(f, path, counted, 2, out.data(), origin);
                }),
                path + ": changed during the run (" + c.how + ")");
    }
  }
}

}  // namespace
}  // namespace vintrel
