// The listed-series search (-t 2): console lines, the result file, and the
// errors of the index file and the result file, run through the binary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::maskTimes;
using testing::pageText;
using testing::runVintrel;
using testing::splitLines;
using testing::TempFolder;

const char* const kIndexFile = "Output_indsNND.txt";
const char* const kResultFile = "Output_indsNND_out.txt";

std::string masked(const std::string& text) { return maskTimes(text, testing::timeLabels()); }

// Writes series first .. first+count-1 of the "ramp" database, where series i
// is (i, i): the nearest neighbours of i are i-1 and i+1, both at sqrt(2).
std::string rampPage(int first, int count) {
  std::vector<std::vector<float>> series;
  for (int i = first; i < first + count; ++i) series.push_back({float(i), float(i)});
  return pageText(series);
}

std::string firstPassLines(int numPages, std::size_t found) {
  std::string s = "In build sample....\n";
  for (int k = 1; k <= numPages; ++k)
    s += "---Extracting samples from page#" + std::to_string(k) + " of " + std::to_string(numPages) + "\n";
  s += "sample DB.size=" + std::to_string(found) + "\n";
  s += "Time to build sample: <t>\n";
  return s;
}

std::string secondPassLines(int numPages) {
  std::string s;
  for (int k = 1; k <= numPages; ++k) {
    s += "---(NNDists for sample) Checking page#" + std::to_string(k) + " of " + std::to_string(numPages) + "\n";
  }
  return s;
}

TEST(ListedSearch, SortsTheListAndPrintsEachPage) {
  TempFolder db;
  db.write("TS0.txt", rampPage(0, 30));
  db.write("TS1.txt", rampPage(30, 20));
  db.write(kIndexFile, "40\n3\n12");  // no line break after the last
  const auto r = runVintrel({"-t", "2", "-f", db.prefix(), "-p", "2"}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(masked(r.out), firstPassLines(2, 3) + secondPassLines(2));
  // Ties between i-1 and i+1 go to the smaller index.
  EXPECT_EQ(masked(r.files.at(kResultFile)),
            "Time to compute NNDists = <t>sec.\n"
            "3\t1.41421\t2\n"
            "12\t1.41421\t11\n"
            "40\t1.41421\t39\n");
}

TEST(ListedSearch, AnyOtherRunTypeSelectsTheSearch) {
  TempFolder db;
  db.write("TS0.txt", rampPage(0, 5));
  db.write(kIndexFile, "0\n4\n");
  for (const char* type : {"7", "-1"}) {
    const auto r = runVintrel({"-t", type, "-f", db.prefix()}, db);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked(r.out), firstPassLines(1, 2) + secondPassLines(1));
    EXPECT_EQ(masked(r.files.at(kResultFile)),
              "Time to compute NNDists = <t>sec.\n"
              "0\t1.41421\t1\n"
              "4\t1.41421\t3\n");
  }
}

TEST(ListedSearch, NeverItsOwnNeighbourButAnExactCopyAtZero) {
  TempFolder db;
  db.write("TS0.txt", "1 2 3\n10 20 30\n7 7 7\n");
  db.write("TS1.txt", "\n-4 0 2\n1 2 3\n");  // index 4 copies index 0; the blank line gets no index
  // Blank lines, blanks around an index, CRLF and a repeated index.
  db.write(kIndexFile, "  4 \r\n\n0\r\n1\n4\n\n");
  const auto r = runVintrel({"-t", "2", "-f", db.prefix(), "-p", "2"}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(r.out), firstPassLines(2, 3) + secondPassLines(2));
  // 1: (10,20,30) to (7,7,7) is sqrt(9+169+529) = 26.5895.
  EXPECT_EQ(masked(r.files.at(kResultFile)),
            "Time to compute NNDists = <t>sec.\n"
            "0\t0\t4\n"
            "1\t26.5895\t2\n"
            "4\t0\t0\n");
}

TEST(ListedSearch, IndicesCountOverPages) {
  // Pages of 3 and 2 series: index 4 is the second series of page 1, and its
  // nearest neighbour, the first series of that page, is index 3.
  TempFolder db;
  db.write("TS0.txt", "0 0\n100 100\n-50 3\n");
  db.write("TS1.txt", "20 20\n21 22\n");
  db.write(kIndexFile, "4\n");
  const auto r = runVintrel({"-t", "2", "-f", db.prefix(), "-p", "2"}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(r.files.at(kResultFile)), "Time to compute NNDists = <t>sec.\n4\t2.23607\t3\n");
}

TEST(ListedSearch, ASeriesWithoutOthersHasNoNeighbour) {
  TempFolder db;
  db.write("TS0.txt", "5 6 7\n");
  db.write(kIndexFile, "0\n");
  const auto r = runVintrel({"-t", "2", "-f", db.prefix()}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(r.files.at(kResultFile)), "Time to compute NNDists = <t>sec.\n0\tinf\t-1\n");
}

TEST(ListedSearch, FarSeriesAreNotCapped) {
  TempFolder db;
  db.write("TS0.txt", "0\n1e6\n");  // squared distance 10^12
  db.write(kIndexFile, "1\n");
  const auto r = runVintrel({"-t", "2", "-f", db.prefix()}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(r.files.at(kResultFile)), "Time to compute NNDists = <t>sec.\n1\t1e+06\t0\n");
}

TEST(ListedSearch, AnEmptyListWritesOnlyTheTimingLine) {
  TempFolder db;
  db.write("TS0.txt", "1\n2\n");
  db.write(kIndexFile, "\n\n");
  const auto r = runVintrel({"-t", "2", "-f", db.prefix()}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(r.out), firstPassLines(1, 0) + secondPassLines(1));
  EXPECT_EQ(masked(r.files.at(kResultFile)), "Time to compute NNDists = <t>sec.\n");
}

TEST(ListedSearch, LargeIndicesAreExactIntegers) {
  // 1000002 series of one value: all 0 except the last two, which are 5.
  // Indices above 999999 must not print in exponent form.
  TempFolder db;
  std::string page;
  page.reserve(2 * 1000002);
  for (int i = 0; i < 1000000; ++i) page += "0\n";
  page += "5\n5\n";
  db.write("TS0.txt", page);
  db.write(kIndexFile, "1000001\n999999\n");
  const auto r = runVintrel({"-t", "2", "-f", db.prefix()}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(masked(r.files.at(kResultFile)),
            "Time to compute NNDists = <t>sec.\n"
            "999999\t0\t0\n"
            "1000001\t0\t1000000\n");
}

// The nearest neighbour of every listed series by comparing it with every
// other series, ties to the smaller index; lines as the result file has them.
std::string bruteForce(const std::vector<std::vector<float>>& all, const std::vector<std::size_t>& listed) {
  std::ostringstream out;
  for (const std::size_t q : listed) {
    double best = std::numeric_limits<double>::infinity();
    long long nn = -1;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (i == q) continue;
      double sum = 0.0;
      for (std::size_t j = 0; j < all[q].size(); ++j) {
        const double diff = double(all[i][j]) - double(all[q][j]);
        sum += diff * diff;
      }
      if (sum < best) {
        best = sum;
        nn = static_cast<long long>(i);
      }
    }
    out << q << '\t' << static_cast<float>(std::sqrt(best)) << '\t' << nn << '\n';
  }
  return out.str();
}

TEST(ListedSearch, MatchesBruteForceOnRandomDatabases) {
  struct Case {
    unsigned seed;
    int numPages;
    int width;
    int maxPerPage;
    bool coarse;  // few distinct values: many ties and exact copies
  };
  const std::vector<Case> cases = {
      {1, 1, 4, 60, true}, {2, 3, 4, 40, true}, {3, 5, 8, 30, false}, {4, 7, 3, 12, true}, {5, 2, 16, 80, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    std::mt19937 rng(c.seed);
    TempFolder db;
    std::vector<std::vector<float>> all;
    for (int k = 0; k < c.numPages; ++k) {
      // A page may be empty.
      const int count = std::uniform_int_distribution<int>(k == 0 ? 1 : 0, c.maxPerPage)(rng);
      std::vector<std::vector<float>> page;
      for (int i = 0; i < count; ++i) {
        std::vector<float> s;
        for (int j = 0; j < c.width; ++j) {
          const int v = c.coarse ? std::uniform_int_distribution<int>(-2, 2)(rng)
                                 : std::uniform_int_distribution<int>(-160, 160)(rng);
          s.push_back(c.coarse ? float(v) : float(v) / 8.0f);
        }
        page.push_back(s);
        all.push_back(s);
      }
      db.write("TS" + std::to_string(k) + ".txt", pageText(page));
    }
    // About a third of the series, listed in random order, some twice.
    std::vector<std::size_t> listed;
    std::string indexText;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (rng() % 3 == 0) listed.push_back(i);
    }
    std::vector<std::size_t> order = listed;
    std::shuffle(order.begin(), order.end(), rng);
    for (const std::size_t i : order) {
      indexText += std::to_string(i) + "\n";
      if (rng() % 5 == 0) indexText += std::to_string(i) + "\n";
    }
    db.write(kIndexFile, indexText);

    const auto r = runVintrel({"-t", "2", "-f", db.prefix(), "-p", std::to_string(c.numPages)}, db);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(masked(r.out), firstPassLines(c.numPages, listed.size()) + secondPassLines(c.numPages));
    EXPECT_EQ(masked(r.files.at(kResultFile)), "Time to compute NNDists = <t>sec.\n" + bruteForce(all, listed));
  }
}

TEST(ListedSearch, IndexFileErrors) {
  struct Case {
    std::string content;  // empty: no index file at all
    std::string message;  // after the index file's path
  };
  const std::vector<Case> cases = {
      {"", "cannot open"},
      {"1\n\n7abc\n", ":3: not a global index: \"7abc\""},
      {"abc\n", ":1: not a global index: \"abc\""},
      {" -1 \n", ":1: not a global index: \"-1\""},
      {"+2\n", ":1: not a global index: \"+2\""},
      {"0\n1.5\n", ":2: not a global index: \"1.5\""},
      {"2 3\n", ":1: not a global index: \"2 3\""},
      {"99999999999999999999\n", ":1: global index too large: \"99999999999999999999\""},
  };
  for (const auto& c : cases) {
    TempFolder db;
    db.write("TS0.txt", "1 2\n3 4\n5 6\n");
    if (!c.content.empty()) db.write(kIndexFile, c.content);
    const auto r = runVintrel({"-t", "2", "-f", db.prefix()}, db);
    const std::string path = db.prefix() + kIndexFile;
    const std::string expected = c.content.empty()
                                     ? "vintrel: cannot open index file \"" + path + "\": No such file or directory\n"
                                     : "vintrel: " + path + c.message + "\n";
    EXPECT_EQ(r.status, 1) << c.content;
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "") << c.content;
    EXPECT_EQ(r.files.count(kResultFile), 0u) << c.content;
  }
}

TEST(ListedSearch, AnIndexBeyondTheLastSeriesIsAnError) {
  struct Case {
    std::vector<std::string> args;
    std::string list;
    std::string message;
    bool warned = false;  // -p reads fewer pages than the folder holds
  };
  const std::vector<Case> cases = {
      {{"-p", "2"}, "1\n5\n2\n9\n", "global index 5 names no series: the database (-p 2) holds 5 series"},
      {{"-p", "1"}, "3\n", "global index 3 names no series: the database (-p 1) holds 3 series", true},
  };
  for (const auto& c : cases) {
    TempFolder db;
    db.write("TS0.txt", "1\n2\n3\n");
    db.write("TS1.txt", "4\n5\n");
    db.write(kIndexFile, c.list);
    std::vector<std::string> args = {"-t", "2", "-f", db.prefix()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = runVintrel(args, db);
    EXPECT_EQ(r.status, 1);
    const std::string warning = c.warned ? "vintrel: warning: the folder holds more pages than -p 1 reads: \"" +
                                               db.prefix() + "TS1.txt\" exists\n"
                                         : "";
    EXPECT_EQ(r.err, warning + "vintrel: " + db.prefix() + kIndexFile + ": " + c.message + "\n");
    EXPECT_EQ(r.files.count(kResultFile), 0u);
  }
}

TEST(ListedSearch, AResultFileThatCannotBeCreatedStopsBeforeTheFirstPass) {
  TempFolder db;
  db.write("TS0.txt", "1\n2\n3\n");
  db.write(kIndexFile, "0\n");
  db.write(std::string(kResultFile) + "/keep", "");  // a folder in the result file's place
  const auto r = runVintrel({"-t", "2", "-f", db.prefix()}, db);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vintrel: cannot create report file \"" + db.prefix() + kResultFile + "\": Is a directory\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace vintrel
