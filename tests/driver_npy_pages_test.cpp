// Database pages stored as .npy files: every run type gives, byte for byte,
// the reports and console lines of the same values in text pages; a fault of
// a header or a value is one line naming the file; a folder of both formats
// is refused; a page changed between the passes stops the run; and
// --convert-pages writes the .npy pages of a text database, all or none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::RunningVintrel;
using testing::RunResult;
using testing::runVintrel;
using testing::Series;
using testing::TempFolder;

// Values per series in the generated pages. writeNpy passes it on explicitly because an empty page
// has no series from which a width could be read.
constexpr std::size_t kWidth = 16;

// Random walks whose steps are multiples of 1/64: every value is exact in a
// float and in its shortest decimal text, so the text pages and the .npy
// pages hold the same values.
std::vector<std::vector<Series>> walkPages(const std::vector<int>& sizes, unsigned seed) {
  // The fixed seed repeats the same walk on each run, so the text and .npy folders of one test,
  // and a failing test run again, work on equal values.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> step(-64, 64);
  std::vector<std::vector<Series>> pages;
  for (const int n : sizes) {
    std::vector<Series> page;
    for (int i = 0; i < n; ++i) {
      Series s(kWidth);
      int at = 0;
      // The running sum stays an integer and is divided only when stored, so no rounding builds up
      // along the walk. With 16 steps of at most 64 the sum stays within 1024, a value within 16;
      // a sum of -37, for example, is stored as -0.578125.
      for (float& v : s) v = static_cast<float>(at += step(rng)) / 64.0f;
      page.push_back(s);
    }
    pages.push_back(page);
  }
  return pages;
}

void writeText(const TempFolder& db, const std::vector<std::vector<Series>>& pages) {
  for (std::size_t k = 0; k < pages.size(); ++k) {
    std::ostringstream text;
    // Ten significant digits cover the longest value a walk can give: 15.984375 needs eight. The
    // stream's default of six would print 15.9844, and the text page would no longer hold the
    // value of the .npy page.
    text.precision(10);
    for (const Series& s : pages[k]) {
      for (std::size_t j = 0; j < s.size(); ++j) text << (j ? " " : "") << s[j];
      text << '\n';
    }
    // A page without series still gets its file, with no content, so the page numbers stay without
    // a gap.
    db.write("TS" + std::to_string(k) + ".txt", text.str());
  }
}

// Writes page k as TSk.npy. The flag picks the element type, '<f8' when true and '<f4' when false;
// the values are the same floats either way.
void writeNpy(const TempFolder& db, const std::vector<std::vector<Series>>& pages, bool float64) {
  for (std::size_t k = 0; k < pages.size(); ++k) {
    db.write("TS" + std::to_string(k) + ".npy", testing::npyPage(pages[k], kWidth, float64));
  }
}

// Status, standard output and error, and every file but the pages, with the
// folder and the elapsed times masked.
std::map<std::string, std::string> reportsOf(const RunResult& r, const TempFolder& db) {
  const auto mask = [&db](std::string text) {
    // The search starts again from the beginning after each replacement and ends when the folder
    // is no longer found. Without this mask, two runs in different temporary folders would differ
    // wherever a path is printed.
    for (std::size_t at; (at = text.find(db.prefix())) != std::string::npos;)
      text.replace(at, db.prefix().size(), "<db>/");
    return testing::maskTimes(text, testing::timeLabels());
  };
  // The angle brackets keep these three keys apart from the report files, which are entered in the
  // same map under their own names.
  std::map<std::string, std::string> all = {
      {"<status>", std::to_string(r.status)}, {"<stdout>", mask(r.out)}, {"<stderr>", mask(r.err)}};
  for (const auto& [name, content] : r.files) {
    // Pages are left out because their names and bytes differ between the formats by design; what
    // remains must match exactly.
    if (!name.starts_with("TS")) all[name] = mask(content);
  }
  return all;
}

// Takes the arguments by value, so the caller's list can be used again for another folder. A
// leading "<db>" becomes the folder's prefix: "<db>sample.svg" turns into the prefix followed by
// "sample.svg".
std::vector<std::string> withFolder(std::vector<std::string> args, const TempFolder& db) {
  for (std::string& a : args) {
    if (a.starts_with("<db>")) a = db.prefix() + a.substr(4);
  }
  args.push_back("-f");
  args.push_back(db.prefix());
  return args;
}

TEST(NpyPages, EveryRunTypeGivesTheReportsOfTheSameTextPages) {
  // Several pages, one of them empty; pages of several parallel reads; a
  // first page that holds the sample of --top.
  const auto pages = walkPages({4300, 0, 2400, 500}, 7);
  TempFolder text, f4, f8;
  writeText(text, pages);
  writeNpy(f4, pages, false);
  writeNpy(f8, pages, true);
  std::ostringstream listed;
  // 7919 and 4200 share no factor, so the 40 numbers are distinct, and they come unsorted: 0,
  // 3719, 3238 and so on. All are below 4200 and so within the 4300 series of the first page.
  for (int i = 0; i < 40; ++i) listed << (i * 7919) % 4200 << '\n';
  // All three folders get the same list, since reportsOf compares this file too and a folder
  // without it would differ.
  for (const TempFolder* db : {&text, &f4, &f8}) db->write("Output_indsNND.txt", listed.str());

  // One run on the text pages supplies a threshold that fits these walks; the range runs below
  // take their -r from it instead of from a fixed number.
  const auto estimate = runVintrel(
      withFolder({"-t", "0", "-n", "4200", "-z", "300", "-p", "4", "-d", "3", "--seed", "5", "--threads", "1"}, text),
      text);
  ASSERT_EQ(estimate.status, 0) << estimate.err;
  const auto at = estimate.out.find("Threshold = ");
  ASSERT_NE(at, std::string::npos);
  // The 12 skips the length of "Threshold = ". atof stops at the first character that is not part
  // of the number and gives 0 when there is none, which the next assertion catches.
  const double r = std::atof(estimate.out.c_str() + at + 12);
  ASSERT_GT(r, 0.0);
  std::ostringstream range, lower;
  // Seventeen significant digits bring a double back unchanged from its text, so the -r argument
  // is the very number parsed above.
  range.precision(17);
  lower.precision(17);
  range << r;
  // Half the threshold gives a second range run with a smaller radius on the same pages.
  lower << r * 0.5;

  const std::vector<std::vector<std::string>> runs = {
      {"-t", "0", "-n", "4200", "-z", "300", "-p", "4", "-d", "3", "--seed", "5", "--plot", "<db>sample.svg"},
      {"-t", "1", "-r", range.str(), "-p", "4", "-d", "5", "--plot", "<db>top.svg"},
      {"-t", "1", "-r", lower.str(), "-p", "4", "-d", "5"},
      {"-t", "1", "-r", "0.01", "--top", "6", "-p", "4"},
      {"-t", "1", "--top", "6", "-p", "4", "--seed", "2"},
      {"-t", "2", "-p", "4"},
  };
  for (const auto& args : runs) {
    // The reference is made anew for each thread count, so a mismatch points to the page format
    // and not to the number of threads.
    for (const char* threads : {"1", "8"}) {
      auto withThreads = args;
      withThreads.push_back("--threads");
      withThreads.push_back(threads);
      SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2] + " at --threads " + threads);
      // r.files holds the folder as the run leaves it, files of earlier runs included. The three
      // folders therefore have to go through the runs in the same order to stay comparable.
      const auto reference = reportsOf(runVintrel(withFolder(withThreads, text), text), text);
      // Equality alone would also hold if all three runs failed in the same way; this makes sure
      // that the reference is a successful run.
      EXPECT_EQ(reference.at("<status>"), "0") << reference.at("<stderr>");
      EXPECT_EQ(reportsOf(runVintrel(withFolder(withThreads, f4), f4), f4), reference) << "float32 pages";
      EXPECT_EQ(reportsOf(runVintrel(withFolder(withThreads, f8), f8), f8), reference) << "float64 pages";
    }
  }
}

// Copies the floats as they lie in memory, which matches '<f4' data on a little-endian machine.
std::string rawFloats(const std::vector<float>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// The same for '<f8' data; it is needed for a value such as 1e300, which a float cannot hold.
std::string rawDoubles(const std::vector<double>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(double));
}

// Builds the header's dictionary as np.save spells it. Nothing is checked, so a test can ask for a
// type, shape or order that a page must not have; `order` is the Python literal True or False.
std::string dictOf(const std::string& descr, const std::string& shape, const char* order = "False") {
  return "{'descr': '" + descr + "', 'fortran_order': " + order + ", 'shape': " + shape + ", }";
}

TEST(NpyPages, AFaultOfAHeaderOrAValueIsOneLineNamingTheFile) {
  // Six floats are 24 bytes, the data of a (3, 2) array of '<f4'. Most cases keep these bytes and
  // change only the header, so that one fault is present at a time.
  const std::string six = rawFloats({1, 2, 3, 4, 5, 6});
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::string lyingLength = testing::npyBytes(dictOf("<f4", "(3, 2)"), six);
  // In format 1.0, bytes 8 and 9 hold the header length, low byte first. Setting the high byte to
  // 1 makes the length at least 256.
  lyingLength[9] = '\x01';  // the header's length now runs past the file's end
  struct Case {
    const char* what;
    std::string page;  // TS1.npy; TS0.npy holds 3 series of 2
    // The text expected after the file's name; a "<db>" in it is replaced by the folder of the
    // run.
    std::string error;
  };
  // The numbers follow from 24 bytes of data: (4, 2) of '<f4' needs 32, and (2, 2) uses 16 and
  // leaves 8. Shape (2, 3) fits the 24 bytes, so only its width is at fault. 2^32 by 2^32 doubles
  // are 2^67 bytes, more than a 64-bit size can hold. Rows and values count from 0: the NaN at
  // index 4 of pairs is row 2, value 0.
  const std::vector<Case> cases = {
      {"bad magic", "\x93NUMPX\x01" + std::string(100, ' '), "not an .npy file (no \\x93NUMPY magic)"},
      {"version 4", "\x93NUMPY\x04" + std::string(100, ' '), ".npy format version 4 is not supported"},
      {"Fortran order", testing::npyBytes(dictOf("<f4", "(3, 2)", "True"), six),
       "the array is in Fortran order: a page is a C-order array (np.save of a C array)"},
      {"1-D", testing::npyBytes(dictOf("<f4", "(6,)"), six),
       "shape (6,) is not supported: a page is a 2-D array (series, values)"},
      {"3-D", testing::npyBytes(dictOf("<f4", "(3, 1, 2)"), six),
       "shape (3, 1, 2) is not supported: a page is a 2-D array (series, values)"},
      {"int32", testing::npyBytes(dictOf("<i4", "(3, 2)"), six),
       "array type '<i4' is not supported: a page is a 2-D array of '<f4' or '<f8'"},
      {"big-endian", testing::npyBytes(dictOf(">f4", "(3, 2)"), six),
       "array type '>f4' is not supported: a page is a 2-D array of '<f4' or '<f8'"},
      {"header length past the end", lyingLength, "the .npy header is cut short"},
      {"no shape", testing::npyBytes("{'descr': '<f4', 'fortran_order': False, }", six),
       "the .npy header has no 'shape'"},
      {"data shorter than the shape", testing::npyBytes(dictOf("<f4", "(4, 2)"), six),
       "the file ends after 24 bytes of data; its shape (4, 2) of '<f4' needs 32"},
      {"data longer than the shape", testing::npyBytes(dictOf("<f4", "(2, 2)"), six),
       "8 bytes follow the data of its shape (2, 2)"},
      {"shape beyond any file", testing::npyBytes(dictOf("<f8", "(4294967296, 4294967296)"), six),
       "the shape (4294967296, 4294967296) of the .npy header holds more bytes than a file can"},
      {"another width", testing::npyBytes(dictOf("<f4", "(2, 3)"), six),
       "series of 3 values, expected 2 as in <db>TS0.npy"},
      {"NaN", testing::npyBytes(dictOf("<f4", "(3, 2)"), rawFloats({1, 2, 3, 4, nan, 6})), "row 2: value 0 is NaN"},
      {"infinite", testing::npyBytes(dictOf("<f4", "(3, 2)"), rawFloats({1, 2, 3, -inf, 5, 6})),
       "row 1: value 1 is infinite"},
      {"float64 beyond a float", testing::npyBytes(dictOf("<f8", "(3, 2)"), rawDoubles({1, 2, 3, 4, 5, 1e300})),
       "row 2: value 1 is outside the range of a 32-bit float"},
  };
  // Each fault is tried through two run types, which must report it with the same words. The -t 0
  // run asks for 6 series, all that two pages of 3 hold.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-t", "1", "-r", "1", "-p", "2"}, {"-t", "0", "-n", "6", "-z", "6", "-p", "2", "--seed", "1"}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(args[1] + std::string(": ") + c.what);
      TempFolder db;
      db.write("TS0.npy", testing::npyBytes(dictOf("<f4", "(3, 2)"), six));
      db.write("TS1.npy", c.page);
      std::string error = c.error;
      if (const auto at = error.find("<db>"); at != std::string::npos) error.replace(at, 4, db.prefix());
      const auto r = runVintrel(withFolder(args, db), db);
      EXPECT_EQ(r.status, 1);
      // Comparing the whole of standard error, final newline included, also proves that no second
      // line follows.
      EXPECT_EQ(r.err, "vintrel: " + db.prefix() + "TS1.npy: " + error + "\n");
    }
  }
}

TEST(NpyPages, AFolderOfTextAndNpyPagesIsRefusedNamingBoth) {
  const std::string page = testing::npyBytes(dictOf("<f4", "(1, 2)"), rawFloats({1, 2}));
  struct Case {
    std::vector<std::string> files;
    std::string first, second;
  };
  // The second case shows that the page number sets the order of the two names, not the format:
  // TS0.npy comes before TS1.txt. In the first case both formats share number 0, and the text page
  // is named first.
  const std::vector<Case> cases = {
      {{"TS0.txt", "TS0.npy", "TS1.txt"}, "TS0.txt", "TS0.npy"},
      {{"TS0.npy", "TS1.txt"}, "TS0.npy", "TS1.txt"},
      {{"TS0.txt", "TS1.npy"}, "TS0.txt", "TS1.npy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " " + c.second);
    TempFolder db;
    for (const std::string& f : c.files) db.write(f, f.ends_with(".npy") ? page : "1 2\n");
    const auto r = runVintrel(withFolder({"-t", "1", "-r", "1", "-p", "2"}, db), db);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vintrel: \"" + db.prefix() + c.first + "\" and \"" + db.prefix() + c.second +
                         "\": the database holds text and .npy pages; keep one format (vintrel --convert-pages "
                         "writes the .npy pages of a text database into another folder)\n");
    // Nothing on standard output: the refusal comes before the run prints its first line.
    EXPECT_EQ(r.out, "");
  }
}

TEST(NpyPages, AMissingPageIsNamedAsAnNpyPage) {
  TempFolder db;
  // TS0.npy alone settles the format, so with -p 2 the missing second page is looked for as
  // TS1.npy and not as TS1.txt.
  db.write("TS0.npy", testing::npyBytes(dictOf("<f4", "(1, 2)"), rawFloats({1, 2})));
  const auto r = runVintrel(withFolder({"-t", "1", "-r", "1", "-p", "2"}, db), db);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vintrel: cannot open page file \"" + db.prefix() + "TS1.npy\": No such file or directory\n");
}

// As PageChange for text pages: the second pass (the whole page, or the
// listed series by row) stops naming the page, and the reports stay.
TEST(NpyPages, APageChangedBetweenThePassesStopsTheRun) {
  const auto page1 = testing::npyBytes(dictOf("<f4", "(3, 2)"), rawFloats({7, 8, 9, 10, 11, 12}));
  struct Change {
    const char* what;
    std::string page;
    // The reason expected in the parentheses of the error line.
    std::string how;
  };
  // The first change adds one series of two floats, 8 bytes, and shows in the file's size. The
  // second turns 12 into 13 and keeps the size, so only the modification time can give it away.
  const std::vector<Change> changes = {
      {"more series", testing::npyBytes(dictOf("<f4", "(4, 2)"), rawFloats({7, 8, 9, 10, 11, 12, 13, 14})),
       std::to_string(page1.size()) + " bytes in the first pass, now " + std::to_string(page1.size() + 8)},
      {"a value rewritten", testing::npyBytes(dictOf("<f4", "(3, 2)"), rawFloats({7, 8, 9, 10, 11, 13})),
       "modified since the first pass"},
  };
  // Each run type is paired with the start of the line at which the test waits before it changes
  // the page.
  const std::vector<std::pair<std::vector<std::string>, std::string>> passes = {
      {{"-t", "1", "-r", "2", "-p", "3"}, "End memmory size = "},
      {{"-t", "2", "-p", "3"}, "sample DB.size="},
  };
  for (const auto& [args, firstPassEnd] : passes) {
    for (const Change& c : changes) {
      SCOPED_TRACE(args[1] + ", " + c.what);
      TempFolder db;
      db.write("TS0.npy", testing::npyBytes(dictOf("<f4", "(3, 2)"), rawFloats({1, 2, 3, 4, 5, 6})));
      db.write("TS1.npy", page1);
      db.write("TS2.npy", testing::npyBytes(dictOf("<f4", "(1, 2)"), rawFloats({13, 15})));
      // Counted from 0 over pages of 3, 3 and 1 series, number 4 is row 1 of TS1, so the list
      // leads the second pass of -t 2 to the page that changes.
      db.write("Output_indsNND.txt", "0\n4\n");
      const auto full = withFolder(args, db);
      // A complete run comes first, so that reports exist which the stopped run could wrongly
      // replace.
      const auto first = runVintrel(full, db);
      ASSERT_EQ(first.status, 0) << first.err;
      // The expected end state is the folder after the good run with just TS1.npy swapped, because
      // the test itself rewrites that page.
      auto previous = testing::folderFiles(db);
      previous["TS1.npy"] = c.page;

      RunningVintrel run(full);
      ASSERT_TRUE(run.awaitLine(firstPassEnd));
      const auto path = db.path() / "TS1.npy";
      const auto time = std::filesystem::last_write_time(path);
      db.write("TS1.npy", c.page);
      // A quick rewrite could fall within the same tick of the file system's clock and leave the
      // time as it was. Setting it one second past the old time, after the write, makes the change
      // visible for certain.
      std::filesystem::last_write_time(path, time + std::chrono::seconds(1));
      const auto r = run.finish(db);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "vintrel: " + db.prefix() + "TS1.npy: changed during the run (" + c.how + ")\n");
      // Besides unchanged reports, this asks that the stopped run leaves no extra file behind.
      EXPECT_EQ(r.files, previous);
    }
  }
}

// The files of `folder` whose names begin with "TS" or end in ".tmp".
std::vector<std::string> pageFilesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code given, a folder that does not exist yields an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("TS") || name.ends_with(".tmp")) names.push_back(name);
  }
  // Directory order is unspecified; sorting lets callers compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConvertPages, WritesTheNpyPagesOfATextDatabase) {
  const auto pages = walkPages({300, 0, 450}, 3);
  TempFolder text, expected;
  writeText(text, pages);
  writeNpy(expected, pages, false);
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    TempFolder out;
    // Into a folder that is made, and into one that exists.
    for (const std::string& target : {out.prefix() + "made/", out.prefix()}) {
      const auto r = runVintrel(
          withFolder({"-p", "3", "--convert-pages", target, "--threads", threads, "--progress", "0"}, text), text);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The pages hold 300, 0 and 450 series, hence 750. The console counts pages from 1 while the
      // files count from 0.
      EXPECT_EQ(r.out,
                "---Converting page#1 of 3\n---Converting page#2 of 3\n---Converting page#3 of 3\nConverted 3 pages, "
                "750 series of 16 values, into " +
                    target + "\n");
      for (int k = 0; k < 3; ++k) {
        const std::string name = "TS" + std::to_string(k) + ".npy";
        EXPECT_EQ(r.files.count(name), 0u);  // the source folder gains nothing
        std::ifstream in(target + name, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The empty page takes the database's width.
        const std::string want = k == 1 ? testing::npyBytes(dictOf("<f4", "(0, 16)"), "") : expected.read(name);
        EXPECT_EQ(written, want) << name;
      }
      // The list must be exactly the three pages, so a leftover .tmp file would fail here. The
      // folder "made" from the earlier round does not match the filter and does not disturb the
      // second one.
      EXPECT_EQ(pageFilesOf(target), (std::vector<std::string>{"TS0.npy", "TS1.npy", "TS2.npy"}));
    }
  }
}

TEST(ConvertPages, AConversionThatFailsLeavesNothing) {
  const auto pages = walkPages({200, 300, 100}, 5);
  struct Case {
    const char* what;
    const char* badPage;  // TS2.txt replaced by this, when set
    const char* present;  // a file of the target folder before the run, when set
    bool made;            // the target folder does not exist before
    std::string error;    // <out> for the target folder, <db> for the source
  };
  // The two bad pages come last, after pages that convert without error, so the failure has
  // earlier work to undo. The two cases with a page already present show that either format in the
  // target blocks the conversion.
  const std::vector<Case> cases = {
      {"a bad value on the last page, folder made", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 nan\n", nullptr, true,
       "<db>TS2.txt:1: bad value \"nan\": not a decimal number"},
      {"another width on the last page", "1 2 3\n", "notes.txt", false,
       "<db>TS2.txt:1: 3 values on a series line, expected 16 as on <db>TS0.txt:1"},
      {"a page of the target there already", nullptr, "TS1.npy", false,
       "\"<out>TS1.npy\" exists: --convert-pages writes into a folder without pages TS0 to TS2"},
      {"a text page of the target there already", nullptr, "TS0.txt", false,
       "\"<out>TS0.txt\" exists: --convert-pages writes into a folder without pages TS0 to TS2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder text, out;
    writeText(text, pages);
    if (c.badPage != nullptr) text.write("TS2.txt", c.badPage);
    // The content is no valid page in either format, so the refusal has to rest on the name; it
    // also serves to show later that the file was not touched.
    if (c.present != nullptr) out.write(c.present, "kept");
    const std::string target = c.made ? out.prefix() + "new/" : out.prefix();
    const auto r = runVintrel(withFolder({"-p", "3", "--convert-pages", target}, text), text);
    std::string error = c.error;
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<out>", target}, {"<db>", text.prefix()}}) {
      for (std::size_t at; (at = error.find(mark)) != std::string::npos;) error.replace(at, mark.size(), value);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vintrel: " + error + "\n");
    if (c.made) {
      // A folder made by the run has to go as well, not just the files in it.
      EXPECT_FALSE(std::filesystem::exists(target));
    } else {
      // Only a page that was there before may remain. notes.txt is not matched by pageFilesOf, so
      // that case expects an empty list and relies on the content check below.
      EXPECT_EQ(pageFilesOf(target), c.present != nullptr && std::string(c.present).starts_with("TS")
                                         ? std::vector<std::string>{c.present}
                                         : std::vector<std::string>{});
      if (c.present != nullptr) {
        EXPECT_EQ(out.read(c.present), "kept");
      }
    }
  }
  // The pages are .npy already.
  TempFolder npy, out;
  writeNpy(npy, pages, false);
  const auto r = runVintrel(withFolder({"-p", "3", "--convert-pages", out.prefix()}, npy), npy);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vintrel: the pages of -f " + npy.prefix() + " are .npy pages already: --convert-pages reads text pages\n");
  EXPECT_EQ(pageFilesOf(out.path()), std::vector<std::string>{});
}

TEST(ConvertPages, AnInterruptedConversionLeavesNoPage) {
  TempFolder text, out;
  writeText(text, walkPages({200, 300, 100}, 9));
  RunningVintrel run(withFolder({"-p", "3", "--convert-pages", out.prefix()}, text));
  // Held at its first page's line, the run stops at its third page's line:
  // two temporaries are written, the last page not yet. (Held at the second,
  // it could write the third line and finish before the signal came.)
  ASSERT_TRUE(run.awaitLine("---Converting page#1"));
  run.signal(SIGTERM);
  const auto r = run.finishHeld(text);
  // The shell's convention for a process ended by a signal: SIGTERM is 15, so the status is 143.
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(r.err, "vintrel: interrupted by SIGTERM: no report was replaced\n");
  // pageFilesOf also lists names ending in .tmp, so an empty result means that the temporaries are
  // gone along with the pages.
  EXPECT_EQ(pageFilesOf(out.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vintrel
