// Black-box runs of -t 1 --top K: the K series with the largest
// nearest-neighbour distances, checked against a brute force over all pairs
// on databases of several shapes, with and without a starting -r, at one and
// at several threads; a round cut short by --max-memory; the range printed
// reproducing the discords with -t 1; and the hints of plain -t 1 and -t 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace vintrel {
namespace {

using testing::maskTimes;
using testing::RunResult;
using testing::runVintrel;
using testing::splitLines;
using testing::TempFolder;

using Series = std::vector<int>;  // whole values: every distance is exact in float
using Pages = std::vector<std::vector<Series>>;

void writePages(const TempFolder& db, const Pages& pages) {
  for (std::size_t k = 0; k < pages.size(); ++k) {
    std::ostringstream text;
    for (const auto& s : pages[k]) {
      for (std::size_t j = 0; j < s.size(); ++j) text << (j ? " " : "") << s[j];
      text << "\n";
    }
    db.write("TS" + std::to_string(k) + ".txt", text.str());
  }
}

// The top K by brute force: every series' nearest other series (ties to the
// smaller index), ranked by decreasing distance, ties by increasing index.
struct Top {
  std::string indsDists;  // Output_discordinds_dists.txt
  std::string discords;   // Output_discords.txt
  std::size_t count = 0;
  std::vector<std::string> console;  // the discord blocks of the first ten
};

Top bruteForceTop(const Pages& pages, std::size_t k) {
  std::vector<Series> all;
  for (const auto& p : pages) all.insert(all.end(), p.begin(), p.end());
  struct Row {
    std::size_t id;
    double d2;
    long long nn;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Row row{i, std::numeric_limits<double>::infinity(), -1};
    for (std::size_t j = 0; j < all.size(); ++j) {
      if (j == i) continue;
      double d2 = 0;
      for (std::size_t t = 0; t < all[i].size(); ++t) {
        const double d = static_cast<double>(all[i][t]) - all[j][t];
        d2 += d * d;
      }
      if (d2 < row.d2) {
        row.d2 = d2;
        row.nn = static_cast<long long>(j);
      }
    }
    rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.d2 > b.d2; });
  rows.resize(std::min(k, rows.size()));
  Top top;
  std::ostringstream inds, values;
  for (std::size_t rank = 0; rank < rows.size(); ++rank) {
    const Row& row = rows[rank];
    std::ostringstream dist;
    dist << static_cast<float>(std::sqrt(row.d2));
    inds << row.id << "\t" << dist.str() << "\t" << row.nn << "\n";
    for (int v : all[row.id]) values << v << " ";
    values << "\n";
    if (rank < 10) {
      top.console.push_back("------------Discord# " + std::to_string(rank) + "----------");
      top.console.push_back("Id:" + std::to_string(row.id));
      top.console.push_back("NNdist=" + dist.str());
      top.console.push_back("NNbr = " + std::to_string(row.nn));
      top.console.push_back("-------------------------------------");
    }
  }
  top.indsDists = inds.str();
  top.discords = values.str();
  top.count = rows.size();
  return top;
}

// Database shapes. Values are whole numbers, so the kernels and the brute
// force agree to the last bit and ties are real ties.
enum class Shape { kRandomWalk, kDuplicates, kConstant };

Pages makePages(Shape shape, const std::vector<int>& pageSizes, int width, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> step(-3, 3);
  std::uniform_int_distribution<int> pick(0, 4);
  std::vector<Series> shapes(5);  // the few series the duplicates repeat
  for (auto& s : shapes) {
    int v = 0;
    for (int j = 0; j < width; ++j) s.push_back(v += step(rng));
  }
  Pages pages;
  int made = 0;
  for (const int size : pageSizes) {
    std::vector<Series> page;
    for (int i = 0; i < size; ++i, ++made) {
      Series s;
      if (shape == Shape::kConstant) {
        s.assign(static_cast<std::size_t>(width), 7);
      } else if (shape == Shape::kDuplicates && made % 6 != 5) {
        s = shapes[static_cast<std::size_t>(pick(rng))];  // five in six repeat a shape
      } else {
        int v = 0;
        for (int j = 0; j < width; ++j) s.push_back(v += step(rng));
      }
      page.push_back(s);
    }
    pages.push_back(page);
  }
  return pages;
}

std::size_t seriesCount(const Pages& pages) {
  std::size_t n = 0;
  for (const auto& p : pages) n += p.size();
  return n;
}

std::vector<std::string> topArgs(const TempFolder& db, std::size_t pages, std::size_t k) {
  return {"-t", "1", "-f", db.prefix(), "-p", std::to_string(pages), "--top", std::to_string(k), "--seed", "5"};
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The discord blocks at the end of standard output (five lines each).
std::vector<std::string> consoleBlocks(const RunResult& r) {
  const auto lines = r.outLines();
  auto first = std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("------------Discord# "); });
  return {first, lines.end()};
}

// The value of the last "Threshold = " line of standard output.
std::string finalRange(const RunResult& r) {
  std::string range;
  for (const auto& line : r.outLines()) {
    if (line.starts_with("Threshold = ")) range = line.substr(12);
  }
  return range;
}

std::string maskedOut(const RunResult& r) {
  return maskTimes(r.out, {"(BuildMemory)Time spent: ", "(Phase2) Time to find discords: ", "Time to build sample: "});
}

TEST(TopDiscords, EqualBruteForceOnEveryShapeWithAndWithoutAStartingRange) {
  struct Case {
    const char* name;
    Shape shape;
    std::vector<int> pageSizes;
    int width;
    unsigned seed;
  };
  const std::vector<Case> cases = {
      {"random walks, several pages", Shape::kRandomWalk, {40, 35, 50}, 8, 1},
      {"random walks, pages of one series", Shape::kRandomWalk, {1, 30, 1, 25, 1}, 6, 2},
      {"many exact duplicates", Shape::kDuplicates, {30, 30, 30}, 5, 3},
      {"constant series", Shape::kConstant, {12, 9}, 4, 4},
      {"a single series", Shape::kRandomWalk, {1}, 5, 5},
      {"fewer series than K", Shape::kRandomWalk, {3, 4}, 5, 6},
      {"one page", Shape::kRandomWalk, {90}, 12, 7},
      // More series than the sample takes: the start is an estimate.
      {"random walks, sampled", Shape::kRandomWalk, {2600, 2600}, 4, 8},
      // The first page holds the sample: the other pages are not read before
      // the first round.
      {"random walks, sampled from the first page", Shape::kRandomWalk, {4500, 700, 1, 800}, 6, 9},
  };
  // No hint, a hint far above every distance, one far below the K-th.
  const std::vector<std::vector<std::string>> hints = {{}, {"-r", "1000000"}, {"-r", "0.001"}};
  for (const auto& c : cases) {
    const Pages pages = makePages(c.shape, c.pageSizes, c.width, c.seed);
    TempFolder db;
    writePages(db, pages);
    for (const std::size_t k : {1, 3, 10}) {
      const Top want = bruteForceTop(pages, k);
      for (const auto& hint : hints) {
        const std::string what =
            std::string(c.name) + ", --top " + std::to_string(k) + (hint.empty() ? "" : ", -r " + hint[1]);
        const auto args = with(topArgs(db, pages.size(), k), hint);
        const RunResult one = runVintrel(with(args, {"--threads", "1"}), db);
        ASSERT_EQ(one.status, 0) << what << ": " << one.err;
        EXPECT_EQ(one.files.at("Output_discordinds_dists.txt"), want.indsDists) << what;
        EXPECT_EQ(one.files.at("Output_discords.txt"), want.discords) << what;
        EXPECT_EQ(consoleBlocks(one), want.console) << what;
        if (k > seriesCount(pages)) {
          EXPECT_NE(one.err.find("--top " + std::to_string(k) + " asks for more series than the " +
                                 std::to_string(seriesCount(pages)) + " of the database: all are reported"),
                    std::string::npos)
              << what << ": " << one.err;
        }
        const RunResult four = runVintrel(with(args, {"--threads", "4"}), db);
        ASSERT_EQ(four.status, 0) << what << ": " << four.err;
        EXPECT_EQ(maskedOut(four), maskedOut(one)) << what;
        EXPECT_EQ(four.err, one.err) << what;
        for (const char* file : {"Output_discordinds_dists.txt", "Output_discords.txt", "Output_memory.txt"}) {
          EXPECT_EQ(four.files.at(file), one.files.at(file)) << what << ": " << file;
        }
      }
    }
  }
}

// A random-walk database of `n` series of `width` whole values on one page.
Pages walkPage(int n, int width, unsigned seed) { return makePages(Shape::kRandomWalk, {n}, width, seed); }

// A first page of smaller steps than the others: the sample drawn from it
// alone sets the first round far below the K-th distance, where the other
// pages make almost every series a candidate. That round is cut short, and
// the next range comes from a sample of every page.
TEST(TopDiscords, AFirstPageUnlikeTheRestIsFollowedByASampleOfEveryPage) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> small(-1, 1);
  std::uniform_int_distribution<int> large(-9, 9);
  Pages pages;
  for (const int size : {4200, 3000, 3000}) {
    std::vector<Series> page;
    for (int i = 0; i < size; ++i) {
      Series s;
      int v = 0;
      for (int j = 0; j < 16; ++j) s.push_back(v += pages.empty() ? small(rng) : large(rng));
      page.push_back(s);
    }
    pages.push_back(page);
  }
  TempFolder db;
  writePages(db, pages);
  const Top want = bruteForceTop(pages, 10);
  for (const char* threads : {"1", "4"}) {
    const RunResult r = runVintrel(with(topArgs(db, 3, 10), {"--threads", threads}), db);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.files.at("Output_discordinds_dists.txt"), want.indsDists);
    EXPECT_EQ(r.files.at("Output_discords.txt"), want.discords);
    const auto lines = r.outLines();
    const auto has = [&lines](const std::string& head, const std::string& tail = "") {
      return std::find_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.starts_with(head) && l.ends_with(tail); }) -
             lines.begin();
    };
    const auto first = has("Series in the first 1 of 3 pages: 4200");
    const auto cut = has("Round 1: the candidate memory passed 4736 series at range ",
                         ", far more than the sample of the first pages foresees: next range from a sample of "
                         "every page");
    const auto whole = has("Series in the database: 10200");
    const auto second = has("Round 2: range ");
    const auto end = has("Round ", ": the top 10 are exact");
    const auto size = static_cast<std::ptrdiff_t>(lines.size());
    EXPECT_TRUE(first < cut && cut < whole && whole < second && second < end && end < size) << r.out;
  }
}

TEST(TopDiscords, TheRangePrintedReproducesTheDiscordsWithPlainRunTypeOne) {
  for (const std::size_t k : {1, 3, 10}) {
    const Pages pages = makePages(Shape::kRandomWalk, {60, 70}, 10, 11);
    TempFolder db;
    writePages(db, pages);
    const RunResult top = runVintrel(topArgs(db, 2, k), db);
    ASSERT_EQ(top.status, 0) << top.err;
    const std::string range = finalRange(top);
    ASSERT_FALSE(range.empty()) << top.out;
    const std::string topFile = top.files.at("Output_discordinds_dists.txt");
    const RunResult plain = runVintrel({"-t", "1", "-f", db.prefix(), "-p", "2", "-r", range}, db);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The plain run finds those K first, and perhaps more after them.
    EXPECT_EQ(plain.files.at("Output_discordinds_dists.txt").substr(0, topFile.size()), topFile) << "-r " << range;
  }
}

TEST(TopDiscords, RoundCutShortByTheMemoryBoundStillGivesTheExactTop) {
  // 2,500 series of 128 values: at -r 0.001 every series is a candidate,
  // 2,500 x 520 bytes, above 1 MiB, so the first round is cut short.
  const Pages pages = walkPage(2500, 128, 21);
  TempFolder db;
  writePages(db, pages);
  const Top want = bruteForceTop(pages, 10);
  const RunResult r =
      runVintrel({"-t", "1", "-f", db.prefix(), "--top", "10", "-r", "0.001", "--max-memory", "1", "--seed", "3"}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.files.at("Output_discordinds_dists.txt"), want.indsDists);
  EXPECT_EQ(r.files.at("Output_discords.txt"), want.discords);
  const auto lines = r.outLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Round 1: the candidate memory passed --max-memory 1 MiB at range 0.001: next range ");
  })) << r.out;
}

// Exact duplicates when the K-th distance is 0: a copy removes its twin from
// the candidates, so they never all become candidates. 2,500 series of 128
// values are 1.3 MB: within --max-memory 1 the run holds only a few of them,
// and the top K are the brute force's, the first by index at distance 0,
// each with its first copy as neighbour.
TEST(TopDiscords, DuplicatesAtDistanceZeroNeverAllBecomeCandidates) {
  Pages alternating(1);
  for (int i = 0; i < 2500; ++i) {
    alternating[0].push_back(i % 2 == 0 ? Series(128, 1) : Series(128, 3));
  }
  Pages fewUnique = makePages(Shape::kConstant, {2500}, 128, 1);
  for (int j = 0; j < 128; ++j) {
    fewUnique[0][700][static_cast<std::size_t>(j)] = j % 5;
    fewUnique[0][1900][static_cast<std::size_t>(j)] = j % 3;
  }
  struct Case {
    const char* what;
    Pages pages;
    std::size_t k;
    std::string roundEnd;
  };
  const std::vector<Case> cases = {
      {"one series repeated", makePages(Shape::kConstant, {2500}, 128, 1), 3,
       "Round 1: 0 discords above range 0, fewer than 3: the others are at distance 0"},
      {"two series alternating", alternating, 5,
       "Round 1: 0 discords above range 0, fewer than 5: the others are at distance 0"},
      {"two unique series among copies", fewUnique, 4,
       "Round 1: 2 discords above range 0, fewer than 4: the others are at distance 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder db;
    writePages(db, c.pages);
    const Top want = bruteForceTop(c.pages, c.k);
    const RunResult r = runVintrel(
        {"-t", "1", "-f", db.prefix(), "--top", std::to_string(c.k), "--max-memory", "1", "--seed", "1"}, db);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.files.at("Output_discordinds_dists.txt"), want.indsDists);
    EXPECT_EQ(r.files.at("Output_discords.txt"), want.discords);
    EXPECT_EQ(consoleBlocks(r), want.console);
    const auto lines = r.outLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.roundEnd), lines.end()) << r.out;
    EXPECT_EQ(finalRange(r), "0");
  }
}

// 1,000 series of 300 values do not fit 1 MiB at any range: the search says
// so once a range that passes the bound and one that finds too few lie
// within a hundredth of each other, in a few rounds, not after halving the
// gap down to the resolution of a double.
TEST(TopDiscords, NoRangeWithinTheMemoryBoundIsAnErrorAfterAFewRounds) {
  TempFolder db;
  writePages(db, makePages(Shape::kRandomWalk, {4000}, 300, 2));
  const RunResult r =
      runVintrel({"-t", "1", "-f", db.prefix(), "--top", "1000", "--max-memory", "1", "--seed", "1"}, db);
  EXPECT_EQ(r.status, 1);
  const std::string lead =
      "vintrel: --top 1000 finds no range that leaves 1000 discords within --max-memory 1 MiB: range ";
  ASSERT_TRUE(r.err.starts_with(lead)) << r.err;
  double passes = 0;
  double fewer = 0;
  ASSERT_EQ(std::sscanf(r.err.c_str() + lead.size(), "%lf passes it, range %lf leaves fewer;", &passes, &fewer), 2)
      << r.err;
  EXPECT_TRUE(r.err.ends_with(" leaves fewer; give a larger --max-memory\n")) << r.err;
  EXPECT_LT(passes, fewer);
  EXPECT_LE(fewer - passes, 0.01 * fewer);
  int rounds = 0;
  for (const auto& line : r.outLines())
    rounds += line.starts_with("Round ") && line.find(": range ") != std::string::npos;
  EXPECT_LE(rounds, 12) << r.out;
}

TEST(TopDiscords, RoundsAreShownAndLoggedAndTheFinalRangeComesLast) {
  // A hint far too high: the first round finds nothing, the second the top 3.
  const Pages pages = makePages(Shape::kRandomWalk, {20, 20}, 6, 31);
  TempFolder db;
  writePages(db, pages);
  const RunResult r = runVintrel(with(topArgs(db, 2, 3), {"-r", "1000000"}), db);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = splitLines(maskedOut(r));
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Round 1: range 1e+06");
  EXPECT_EQ(lines[1], "In build memory....");
  const auto roundEnd = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& l) { return l.starts_with("Round 1: 0 discords"); });
  ASSERT_NE(roundEnd, lines.end()) << r.out;
  EXPECT_TRUE(roundEnd->starts_with("Round 1: 0 discords at range 1e+06, fewer than 3: next range ")) << *roundEnd;
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Round 2: ") && l.find(" discords at range ") != std::string::npos &&
           l.ends_with(": the top 3 are exact");
  })) << r.out;
  // The blocks follow the final range.
  const auto blocks = std::find(lines.begin(), lines.end(), "------------Discord# 0----------");
  ASSERT_NE(blocks, lines.end());
  EXPECT_TRUE((blocks - 1)->starts_with("Threshold = ")) << *(blocks - 1);
  // Every round that ran both passes logged 2 lines per page and 4 run-log lines.
  int rounds = 0;
  for (const auto& l : lines) rounds += l.starts_with("Round ") && l.find(": range ") != std::string::npos;
  EXPECT_EQ(splitLines(r.files.at("Output_memory.txt")).size(), 4u * static_cast<std::size_t>(rounds));
  EXPECT_EQ(splitLines(r.files.at("Output_discorddetector.txt")).size(), 4u * static_cast<std::size_t>(rounds));
}

TEST(TopDiscords, BadTopValueIsACommandLineError) {
  TempFolder db;
  writePages(db, makePages(Shape::kRandomWalk, {5}, 3, 1));
  for (const char* bad : {"0", "-1", "x", "2.5", ""}) {
    const RunResult r = runVintrel({"-t", "1", "-f", db.prefix(), "--top", bad}, db);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err,
              std::string("vintrel: --top needs a whole number from 1 to 9223372036854775807: got \"") + bad + "\"\n");
    EXPECT_EQ(r.out, "");
  }
  for (const char* type : {"0", "2"}) {
    const RunResult r = runVintrel({"-t", type, "-f", db.prefix(), "-n", "5", "-z", "2", "--top", "3"}, db);
    EXPECT_EQ(r.status, 2) << type;
    EXPECT_EQ(r.err, std::string("vintrel: --top is for -t 1 only: got -t ") + type + "\n");
  }
}

TEST(TopDiscords, HintsOfPlainRunTypeOneAndZeroGoToStandardError) {
  TempFolder db;
  const Pages pages = makePages(Shape::kRandomWalk, {30}, 4, 41);
  writePages(db, pages);
  {
    const RunResult r = runVintrel({"-t", "1", "-f", db.prefix(), "-r", "1000"}, db);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "vintrel: no discord at range 1000: ask for the most unusual series with --top K, or give a "
              "smaller -r\n");
  }
  {
    const RunResult r = runVintrel({"-t", "1", "-f", db.prefix(), "-r", "0"}, db);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vintrel: 30 discords: the console shows the first 10, all 30 are in " + db.prefix() +
                         "Output_discordinds_dists.txt\n");
  }
  {
    const RunResult r = runVintrel({"-t", "0", "-f", db.prefix(), "-n", "30", "-z", "10"}, db);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.err.starts_with("vintrel: no --seed given: this sample was drawn with --seed ")) << r.err;
    const std::string seed = r.err.substr(r.err.rfind(' ') + 1, r.err.size() - r.err.rfind(' ') - 2);
    // The seed printed repeats the sample.
    const RunResult again = runVintrel({"-t", "0", "-f", db.prefix(), "-n", "30", "-z", "10", "--seed", seed}, db);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.files.at("Output_thresholdestimator1.txt"), r.files.at("Output_thresholdestimator1.txt"));
  }
}

}  // namespace
}  // namespace vintrel
