// Black-box runs of window mode: the discords of one long recording, checked
// against every window's nearest neighbour computed directly in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/window_reference.h"

namespace vintrel {
namespace {

using testing::ReferenceNeighbour;
using testing::RunResult;
using testing::runVintrel;
using testing::splitLines;
using testing::TempFolder;

// Marks a missing value in the recordings built here. It compares unequal to itself, so helpers
// must test it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values a text page holds exactly: floats, printed with 9 digits.
std::vector<double> asFloats(std::vector<double> x) {
  // Nine significant digits bring a float back exactly but not a double. Without this rounding the
  // reference would work on values slightly different from those the tool reads from the page.
  for (double& v : x) v = static_cast<float>(v);
  return x;
}

// Prints the half-open range [first, last). The separator also follows the last value, and an
// empty range gives an empty page. NaN is spelled out by hand because printf may write it with a
// sign.
std::string textOf(const std::vector<double>& x, std::size_t first, std::size_t last, const char* sep = "\n") {
  std::string text;
  for (std::size_t i = first; i < last; ++i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", x[i]);
    text += std::isnan(x[i]) ? "nan" : buf;
    text += sep;
  }
  return text;
}

// Writes x into `pages` page files of about equal length.
void writeRecording(const TempFolder& db, const std::vector<double>& x, std::size_t pages) {
  // The end of one page is computed by the same formula as the start of the next, so no sample is
  // lost or written twice: 500 values on 3 pages are cut at 166 and 333.
  for (std::size_t p = 0; p < pages; ++p) {
    db.write("TS" + std::to_string(p) + ".txt", textOf(x, x.size() * p / pages, x.size() * (p + 1) / pages));
  }
}

// Counts occurrences by restarting the search one character after each hit, so overlapping ones
// count too.
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One result line of window mode: the window's index, its distance, its neighbour's index, then
// the first samples of both windows. With step S a start is the index times S.
struct Row {
  std::int64_t id = -1;
  double dist = 0;
  std::int64_t nn = -1, start = -1, nnStart = -1;
};

// Gives one row per line, in file order, so a row's position is its rank in the discord file. A
// line that does not parse still adds a row, which keeps the row count equal to the line count.
std::vector<Row> rowsOf(const std::string& text) {
  std::vector<Row> rows;
  for (const std::string& line : splitLines(text)) {
    std::istringstream in(line);
    Row r;
    in >> r.id >> r.dist >> r.nn >> r.start >> r.nnStart;
    // EXPECT and not ASSERT: the fatal form returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(in) << line;
    rows.push_back(r);
  }
  return rows;
}

// A range between two distinct nearest-neighbour distances, below the k-th
// largest: far from every distance, so rounding cannot move a window across it.
double rangeBelow(const std::vector<ReferenceNeighbour>& nn, std::size_t k) {
  // Sorts the distances in descending order and starts at position k, counted from 0. From there
  // it walks down to the first gap of at least 0.001 and returns the middle of it. With 5, 4,
  // 3.9995, 3 and k = 1 the gap after 4 is too narrow, so the result is (3.9995 + 3) / 2 =
  // 3.49975. nn must not be empty, since size() - 1 would wrap.
  std::vector<double> d;
  for (const auto& e : nn) d.push_back(e.dist);
  std::sort(d.rbegin(), d.rend());
  std::size_t i = std::min(k, d.size() - 1);
  while (i + 1 < d.size() && d[i] - d[i + 1] < 1e-3) ++i;
  // When no wide enough gap is left, half the smallest distance is taken, which lets every window
  // with a positive distance through.
  return i + 1 < d.size() ? (d[i] + d[i + 1]) / 2 : d[i] / 2;
}

// One recording with the window settings to search it with. The number of pages sets both how many
// files are written and the -p option, so the two cannot disagree.
struct Case {
  std::string name;
  std::vector<double> x;
  std::int64_t L, S, E;  // E < 0: the default, L
  bool znorm;
  std::size_t pages;
};

// The reported discords at a range a few discords deep must be the
// reference's, window for window: index, distance, neighbour and starts.
void expectReferenceDiscords(const Case& c, const std::vector<std::string>& extra = {}) {
  // The default is resolved here for the reference alone. The tool gets no --exclusion when E is
  // negative, so those cases also check that its own default is L.
  const std::int64_t E = c.E < 0 ? c.L : c.E;
  const auto w = testing::referenceWindows(c.x, c.L, c.S, c.znorm);
  const auto nn = testing::referenceNeighbours(w, E);
  ASSERT_GE(nn.size(), 2u) << c.name;
  // Position 6 puts at least seven distances above the range when that many exist. Fewer discords
  // may come out, because windows closer than E to a chosen one are dropped.
  const double r = rangeBelow(nn, 6);
  // k = -1 lifts the limit on the count: the range alone decides how many discords are expected.
  const auto want = testing::referenceDiscords(nn, c.S, E, r, -1);

  TempFolder db;
  writeRecording(db, c.x, c.pages);
  std::ostringstream rText;
  // Nine digits keep the printed range inside the gap rangeBelow picked, whose middle is at least
  // 0.0005 from the distances on both sides. A coarser text could put a window on the wrong side.
  rText.precision(9);
  rText << r;
  std::vector<std::string> args = {"-t",       "1",
                                   "-f",       db.prefix(),
                                   "-p",       std::to_string(c.pages),
                                   "-r",       rText.str(),
                                   "--window", std::to_string(c.L),
                                   "--step",   std::to_string(c.S),
                                   "--znorm",  c.znorm ? "1" : "0"};
  if (c.E >= 0) args.insert(args.end(), {"--exclusion", std::to_string(c.E)});
  // Extra options come last, after those built from the case.
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult run = runVintrel(args, db);
  ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
  const std::vector<Row> got = rowsOf(run.files.at("Output_discordinds_dists.txt"));
  // Fatal, because the loop below indexes got by the size of want.
  ASSERT_EQ(got.size(), want.size()) << c.name << " at r = " << r;
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(got[k].id, want[k].id) << c.name << " rank " << k;
    // The tolerance has a relative and an absolute part: a distance of 5 may be off by 0.00011,
    // and one of 0 by 0.00001, where a relative bound alone would demand an exact match.
    EXPECT_NEAR(got[k].dist, want[k].dist, 2e-5 * want[k].dist + 1e-5) << c.name << " rank " << k;
    EXPECT_EQ(got[k].nn, want[k].nn) << c.name << " rank " << k;
    EXPECT_EQ(got[k].start, want[k].id * c.S) << c.name << " rank " << k;
    EXPECT_EQ(got[k].nnStart, want[k].nn * c.S) << c.name << " rank " << k;
  }
  // The console shows the same discords, with their starts.
  const std::vector<std::string> out = run.outLines();
  if (!want.empty()) {
    // The whole line is compared, so "Id:1" does not match the line of window 12. The start is
    // expected one line after it and the neighbour's start four lines after it; the lines between
    // are not checked here.
    const auto id = std::find(out.begin(), out.end(), "Id:" + std::to_string(want[0].id));
    ASSERT_NE(id, out.end()) << c.name;
    EXPECT_EQ(*(id + 1), "Start:" + std::to_string(want[0].id * c.S)) << c.name;
    EXPECT_EQ(*(id + 4), "NNbr start = " + std::to_string(want[0].nn * c.S)) << c.name;
  }
}

// Overwrites samples 100 to 159 and 300 to 329 with constants, so x needs at least 330 values.
// With L 16 and step 1, windows 100 to 144 and 300 to 314 lie wholly inside and have no deviation.
// The reference turns both groups into zeros, so windows at the two different heights are at
// distance 0 under z-normalisation.
std::vector<double> withFlatStretches(std::vector<double> x) {
  for (std::size_t i = 100; i < 160; ++i) x[i] = 3.0;
  for (std::size_t i = 300; i < 330; ++i) x[i] = -1.5;
  return x;
}

// Blanks a lone sample, a run of 11 and sample 399, so x needs at least 400 values; in a recording
// of exactly 400 the last one is missing. With 500 samples, L 16 and step 1 this skips 16 + 26 +
// 16 = 58 of 485 windows, and indices keep counting the skipped ones.
std::vector<double> withMissing(std::vector<double> x) {
  x[50] = kNaN;
  for (std::size_t i = 200; i < 211; ++i) x[i] = kNaN;
  x[399] = kNaN;
  return x;
}

TEST(WindowRun, DiscordsAreTheBruteForceOnes) {
  const std::vector<double> walk = asFloats(testing::randomWalk(500, 11, 20));
  // The cases vary the page count, step, exclusion, normalisation and content around one walk. On
  // three pages the cuts at 166 and 333 fall inside windows. Step 20 with L 12 leaves samples 12
  // to 19 of each 20 in no window. Exclusion 40 at step 3 rules out neighbours up to 13 indices
  // away, since 13 * 3 = 39 but 14 * 3 = 42.
  const std::vector<Case> cases = {
      {"random walk, L 16", walk, 16, 1, -1, true, 1},
      {"three pages", walk, 16, 1, -1, true, 3},
      {"step 3", walk, 16, 3, -1, true, 2},
      {"step 20 > L", walk, 12, 20, -1, true, 1},
      {"exclusion 5 < L", walk, 16, 1, 5, true, 1},
      {"exclusion 0", walk, 16, 1, 0, true, 1},
      {"exclusion 40 > L, step 3", walk, 16, 3, 40, true, 1},
      {"plain values", walk, 16, 1, -1, false, 2},
      {"flat stretches", withFlatStretches(walk), 16, 1, -1, true, 2},
      {"missing values", withMissing(walk), 16, 1, -1, true, 2},
      {"missing values, step 4", withMissing(walk), 10, 4, 6, true, 3},
  };
  for (const Case& c : cases) expectReferenceDiscords(c);
}

TEST(WindowRun, TheSameFilesAtEveryThreadCount) {
  // 1500 samples with L 32 give 1469 windows, counting the ones skipped for a missing value.
  const Case c{"threads", withMissing(asFloats(testing::randomWalk(1500, 5))), 32, 1, -1, true, 3};
  // The runs are not compared with each other: each must match the same reference, within the
  // distance tolerance.
  for (const char* threads : {"1", "3", "15"}) expectReferenceDiscords(c, {"--threads", threads});
}

TEST(WindowRun, APlantedAnomalyRanksFirst) {
  // A sine repeated with noise; one period is replaced by a square pulse.
  std::vector<double> x(2000);
  // One value more than x, because the loop takes differences of neighbouring values. These
  // recover the walk's single steps, uniform in [-1, 1), so the noise added to the sine stays
  // within 0.05 and does not drift.
  std::vector<double> noise = testing::randomWalk(x.size() + 1, 9);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = std::sin(2 * 3.14159265358979 * static_cast<double>(i) / 50.0) + 0.05 * (noise[i + 1] - noise[i]);
  }
  // The pulse covers 25 samples, half of the 50-sample period. Sample 1200 starts the 25th period,
  // so it replaces the positive half-wave with a constant 1.
  for (std::size_t i = 1200; i < 1225; ++i) x[i] = 1.0;
  x = asFloats(x);
  expectReferenceDiscords({"planted", x, 50, 1, -1, true, 2});
  // Just below the largest distance, the one discord is the pulse.
  const auto nn = testing::referenceNeighbours(testing::referenceWindows(x, 50, 1, true), 50);
  std::ostringstream r;
  r.precision(9);
  // Position 0 puts the range just under the largest distance, or under a group of largest ones
  // less than 0.001 apart. Windows of such a group that overlap the chosen one are dropped by the
  // exclusion zone.
  r << rangeBelow(nn, 0);
  TempFolder db;
  writeRecording(db, x, 1);
  // Page count, step, exclusion and --znorm are left out, so this run relies on the defaults
  // matching the reference above: step 1, exclusion 50, z-normalised.
  const RunResult run = runVintrel({"-t", "1", "-f", db.prefix(), "-r", r.str(), "--window", "50"}, db);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Row> rows = rowsOf(run.files.at("Output_discordinds_dists.txt"));
  ASSERT_EQ(rows.size(), 1u);
  // A window covers [start, start + 50) and the pulse [1200, 1225), so the two checks together
  // accept starts 1151 to 1224.
  EXPECT_GT(rows[0].start + 50, 1200);  // it overlaps the pulse
  EXPECT_LT(rows[0].start, 1225);
}

TEST(WindowRun, PagesCutAtEveryOffsetGiveTheSameDiscords) {
  const std::vector<double> x = asFloats(testing::randomWalk(60, 4));
  const auto w = testing::referenceWindows(x, 8, 1, true);
  const auto nn = testing::referenceNeighbours(w, 8);
  // The reference is computed once for all cuts: where the pages divide must not matter, so one
  // range and one list of discords serve the 61 runs.
  const double r = rangeBelow(nn, 3);
  const auto want = testing::referenceDiscords(nn, 1, 8, r, -1);
  std::ostringstream rText;
  rText.precision(9);
  rText << r;
  // Both ends are included: at cut 0 the first page is empty and at cut 60 the second one is. A
  // cut between them falls inside the windows that cover it, whose values then come from two
  // files.
  for (std::size_t cut = 0; cut <= x.size(); ++cut) {
    TempFolder db;
    // The two pages use different separators, so a change of separator between pages is covered as
    // well.
    db.write("TS0.txt", textOf(x, 0, cut, " "));
    db.write("TS1.txt", textOf(x, cut, x.size(), ","));
    const RunResult run = runVintrel({"-t", "1", "-f", db.prefix(), "-p", "2", "-r", rText.str(), "--window", "8"}, db);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Row> got = rowsOf(run.files.at("Output_discordinds_dists.txt"));
    ASSERT_EQ(got.size(), want.size()) << "cut " << cut;
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k].id, want[k].id) << "cut " << cut;
  }
}

// A float64 .npy recording with missing values gives the windows the text
// of the same values gives.
TEST(WindowRun, AnNpyRecordingIsReadAsItsValues) {
  // Not passed through asFloats: the binary file holds the doubles bit for bit, so reference and
  // tool start from the same values without any rounding.
  std::vector<double> x = testing::randomWalk(400, 12, 100);  // doubles: the .npy keeps them
  x[120] = kNaN;
  TempFolder db;
  db.write("rec.npy", testing::npyOfDoubles(x));
  const auto nn = testing::referenceNeighbours(testing::referenceWindows(x, 20, 2, true), 20);
  // A range of -1 lets every distance through, so the count of 3 alone limits the list, as --top
  // does for the tool.
  const auto want = testing::referenceDiscords(nn, 2, 20, -1, 3);
  const RunResult run = runVintrel({"-t", "1", "-f", db.prefix(), "--recording", (db.path() / "rec.npy").string(),
                                    "--top", "3", "--seed", "1", "--window", "20", "--step", "2"},
                                   db);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Row> got = rowsOf(run.files.at("Output_discordinds_dists.txt"));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t r = 0; r < want.size(); ++r) {
    EXPECT_EQ(got[r].id, want[r].id) << "rank " << r;
    EXPECT_NEAR(got[r].dist, want[r].dist, 2e-5 * want[r].dist + 1e-5) << "rank " << r;
  }
  // (400 - 20) / 2 + 1 = 191 windows. Sample 120 lies in those starting at 102, 104, ... 120,
  // which makes 10. Comparing the whole text also shows that nothing else was written to standard
  // error.
  EXPECT_EQ(run.err, "vintrel: 10 of 191 windows hold a missing value and are skipped\n");
}

TEST(WindowRun, MissingValuesAreCountedOnStandardError) {
  TempFolder db;
  // 12 values, 9 windows of 4: windows 1..4 hold the empty field, 7 and 8 the nan.
  db.write("rec.csv", "1,2,3,4,,6,7,8,9,1,nan,3\n");
  // --exclusion 1 rules out the window itself and nothing more, so the overlapping windows 5 and 6
  // may be each other's neighbours.
  const RunResult run = runVintrel({"-t", "1", "-f", db.prefix(), "--recording", (db.path() / "rec.csv").string(), "-r",
                                    "0.5", "--window", "4", "--exclusion", "1"},
                                   db);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "vintrel: 6 of 9 windows hold a missing value and are skipped\n");
  const std::vector<std::string> out = run.outLines();
  // The block line counts the windows kept: of the 9, windows 0, 5 and 6 have no missing value.
  EXPECT_EQ(out[2], "---Building MainMemory: block#1 .... windows=3; width=4");
}

// -t 0 with the whole recording as its sample: each window's distance within
// the sample is its nearest-neighbour distance outside its exclusion zone.
// --top K: K different events, each the window of largest distance at least
// E from every earlier one, whatever rounds it takes.
TEST(WindowRun, TopKAreTheBruteForceEvents) {
  // One --top run: the recording, the window settings and the number of events asked for. E is
  // given outright here, with no value standing for the default.
  struct Top {
    std::string name;
    std::vector<double> x;
    std::int64_t L, S, E, k;
  };
  const std::vector<double> walk = asFloats(testing::randomWalk(700, 17, 3));
  // The short recording has 45 windows, at most 3 of which can lie 16 samples apart, so asking for
  // 10 must report fewer. In the flat recording the distances tie at 0 and the smaller index wins:
  // the three events are windows 0, 20 and 40.
  const std::vector<Top> cases = {
      {"top 1", walk, 16, 1, 16, 1},
      {"top 3", walk, 16, 1, 16, 3},
      {"top 5, exclusion 4", walk, 16, 1, 4, 5},
      {"top 4, step 3", withMissing(walk), 12, 3, 12, 4},
      {"top 6, flat stretches", withFlatStretches(walk), 16, 2, 24, 6},
      {"top 10 of a short recording", asFloats(testing::randomWalk(60, 3)), 16, 1, 16, 10},
      // Every distance 0, or all but those of one change: the K-th is 0.
      {"top 3 of a flat recording", std::vector<double>(400, 2.5), 20, 1, 20, 3},
      {"top 12, one change in a recording of period L",
       [] {
         // One period is computed once and copied, so repeats are equal to the last bit and
         // windows a multiple of 20 apart are at distance exactly 0. Computing the sine anew for
         // each sample would leave small differences. The values are floats because they pass
         // through text pages.
         std::vector<double> period(20);
         for (std::size_t j = 0; j < 20; ++j)
           period[j] = static_cast<float>(std::sin(0.314159 * static_cast<double>(j)));
         std::vector<double> x(400);
         for (std::size_t i = 0; i < x.size(); ++i) x[i] = period[i % 20];
         // The changed sample lies in windows 181 to 200. No two of these are 20 samples apart, so
         // at most one event has a distance above 0 and the others of the 12 are decided by ties
         // at 0.
         x[200] += 0.5;
         return x;
       }(),
       20, 1, 20, 12},
  };
  for (const Top& c : cases) {
    const auto nn = testing::referenceNeighbours(testing::referenceWindows(c.x, c.L, c.S, true), c.E);
    // With the range at -1 windows of distance 0 count too, and the list is shorter than k only
    // when no further window lies far enough from those chosen.
    const auto want = testing::referenceDiscords(nn, c.S, c.E, -1, c.k);
    TempFolder db;
    writeRecording(db, c.x, 2);
    // The seed is fixed so that a failure can be repeated. The reference does not know it: the
    // answer must not depend on the sample drawn.
    const RunResult run =
        runVintrel({"-t", "1", "-f", db.prefix(), "-p", "2", "--top", std::to_string(c.k), "--seed", "5", "--window",
                    std::to_string(c.L), "--step", std::to_string(c.S), "--exclusion", std::to_string(c.E)},
                   db);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    const std::vector<Row> got = rowsOf(run.files.at("Output_discordinds_dists.txt"));
    ASSERT_EQ(got.size(), want.size()) << c.name;
    // Standard error is compared just when events run short, since the cases with missing values
    // write a line of their own about skipped windows.
    if (static_cast<std::int64_t>(want.size()) < c.k) {
      EXPECT_EQ(run.err, "vintrel: --top " + std::to_string(c.k) + " asks for more than the " +
                             std::to_string(want.size()) + " different events of the recording: all are reported\n");
    }
    for (std::size_t r = 0; r < want.size(); ++r) {
      EXPECT_EQ(got[r].id, want[r].id) << c.name << " rank " << r;
      EXPECT_NEAR(got[r].dist, want[r].dist, 2e-5 * want[r].dist + 1e-5) << c.name << " rank " << r;
      EXPECT_EQ(got[r].nn, want[r].nn) << c.name << " rank " << r;
      EXPECT_EQ(got[r].start, want[r].id * c.S) << c.name;
    }
  }
}

// Values whose squares come near the end of the double range: z-normalised
// right up to where a window's squares overflow, an error naming the file
// and the sample past it, never a wrong answer.
TEST(WindowRun, HugeValuesAreRightOrAnErrorNeverWrong) {
  // Builds 40 samples and overwrites those from 20 on with the spike. The slope added to the sine
  // keeps the windows from repeating exactly, so their neighbours are not decided by ties.
  const auto recording = [](std::vector<double> spike) {
    std::vector<double> x(40);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = std::sin(0.7 * static_cast<double>(i)) + 0.01 * static_cast<double>(i);
    for (std::size_t k = 0; k < spike.size(); ++k) x[20 + k] = spike[k];
    return x;
  };
  // One spike and what must come of it. The error holds the text after the file name, up to the
  // line end, and its being empty selects the comparison with the reference.
  struct Case {
    std::string what;
    std::vector<double> x;
    std::string error;  // empty: the brute force's answers
  };
  const std::string tooLarge =
      ", is too large for --znorm 1: the squares of a window's values must add up to less than 1.8e308";
  // 1e154 squared is 1e308 and fits below 1.8e308, while 1e155 squared does not. In the second
  // case the four squares add up to about 1.34e308 and fit, though the square of their sum,
  // 2.3e154, is about 5.3e308: computing the deviation from a squared sum would overflow there. In
  // the last case 1e154 fits by itself, so the error must name sample 21.
  const std::vector<Case> cases = {
      {"1e154", recording({1e154}), ""},
      {"a window whose sum squared passes the range", recording({5e153, 5.5e153, 6e153, 6.5e153}), ""},
      {"1e155", recording({1e155}), "sample 20 of the recording, 1e+155" + tooLarge},
      {"1e200", recording({1e200}), "sample 20 of the recording, 1e+200" + tooLarge},
      {"-1e200 beside 1e154", recording({1e154, -1e200}), "sample 21 of the recording, -1e+200" + tooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto nn = testing::referenceNeighbours(testing::referenceWindows(c.x, 4, 1, true), 4);
    TempFolder db;
    db.write("r.npy", testing::npyOfDoubles(c.x));
    // Window 4 is an ordinary one, window 17 has the first spike sample as its last value, and
    // window 20 starts on it.
    db.write("Output_indsNND.txt", "4\n17\n20\n");
    const std::string path = db.prefix() + "r.npy";
    // The same recording goes through both ways of searching, listed windows and the top events,
    // since a huge value must be handled alike in the two.
    const RunResult listed = runVintrel({"-t", "2", "-f", db.prefix(), "--recording", path, "--window", "4"}, db);
    const RunResult top = runVintrel(
        {"-t", "1", "-f", db.prefix(), "--recording", path, "--window", "4", "--top", "3", "--seed", "1"}, db);
    if (!c.error.empty()) {
      // Both runs must fail with the same message, and nothing but that message on standard error.
      for (const RunResult* r : {&listed, &top}) {
        EXPECT_EQ(r->status, 1);
        EXPECT_EQ(r->err, "vintrel: \"" + path + "\": " + c.error + "\n");
      }
      // A refused recording has no results to compare, so the file lookups below are skipped.
      continue;
    }
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> lines = splitLines(listed.files.at("Output_indsNND_out.txt"));
    // One line precedes the three results, hence the k + 1 below.
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t k = 0; k < 3; ++k) {
      const Row got = rowsOf(lines[k + 1])[0];
      // The window's index serves as its position in nn because this recording has no missing
      // values. With skipped windows the two would differ.
      const auto& want = nn[static_cast<std::size_t>(got.id)];
      EXPECT_NEAR(got.dist, want.dist, 2e-5 * want.dist + 1e-5) << "window " << want.id;
      EXPECT_EQ(got.nn, want.nn) << "window " << want.id;
    }
    ASSERT_EQ(top.status, 0) << top.err;
    const auto want = testing::referenceDiscords(nn, 1, 4, -1, 3);
    const std::vector<Row> got = rowsOf(top.files.at("Output_discordinds_dists.txt"));
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < want.size(); ++r) {
      EXPECT_EQ(got[r].id, want[r].id) << "rank " << r;
      EXPECT_NEAR(got[r].dist, want[r].dist, 2e-5 * want[r].dist + 1e-5) << "rank " << r;
    }
  }
}

// A beat every 20 samples with a little noise, and the beats at 3000, 9000
// and 15000 (those the recording holds) a little higher: every window has
// close repeats, the discords' distances are small.
std::vector<double> repetitiveRecording(std::size_t n) {
  // A fixed seed, with the generator's output scaled by hand, so the recording is the same from
  // run to run.
  std::mt19937 gen(11);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = static_cast<double>(i % 20);
    // A bump of height 1 at phase 8 of each 20 samples, a sine of amplitude 0.3 over the same
    // period, and uniform noise within 0.03 of 0.
    x[i] = std::exp(-(phase - 8) * (phase - 8) / 3) + 0.3 * std::sin(2 * M_PI * static_cast<double>(i) / 20) +
           0.06 * (static_cast<double>(gen()) / 4294967296.0 - 0.5);
  }
  // The three places are multiples of 20, so the raised samples have phases 0 to 3, ahead of the
  // bump's peak.
  for (const std::size_t at : {3000, 9000, 15000}) {
    if (at + 4 > n) continue;  // beyond a shorter recording
    for (std::size_t j = at; j < at + 4; ++j) x[j] += 0.5;
  }
  return asFloats(x);
}

TEST(WindowRun, TopKOfARepetitiveRecordingTakeAtMostTwoRounds) {
  // The sample's distances overestimate here: its windows rarely meet their
  // own repeats. The top events proved over the whole recording after the
  // first round give a range sure to find K.
  const std::vector<double> x = repetitiveRecording(12000);
  // The reference compares every pair of 11981 windows, about 143 million ordered pairs, so it is
  // computed once, outside the loop over k.
  const auto nn = testing::referenceNeighbours(testing::referenceWindows(x, 20, 1, true), 20);
  for (const std::int64_t k : {1, 3, 10}) {
    const auto want = testing::referenceDiscords(nn, 1, 20, -1, k);
    TempFolder db;
    db.write("rec.npy", testing::npyOfDoubles(x));
    // No --exclusion and no --step: the defaults must agree with the 20 and 1 the reference was
    // given.
    const RunResult run = runVintrel({"-t", "1", "-f", db.prefix(), "--recording", db.prefix() + "rec.npy", "--top",
                                      std::to_string(k), "--seed", "5", "--window", "20"},
                                     db);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Row> got = rowsOf(run.files.at("Output_discordinds_dists.txt"));
    ASSERT_EQ(got.size(), want.size()) << "top " << k;
    for (std::size_t r = 0; r < want.size(); ++r) {
      EXPECT_EQ(got[r].id, want[r].id) << "top " << k << " rank " << r;
      EXPECT_NEAR(got[r].dist, want[r].dist, 2e-5 * want[r].dist + 1e-5) << "top " << k << " rank " << r;
      EXPECT_EQ(got[r].nn, want[r].nn) << "top " << k << " rank " << r;
    }
    const auto lines = splitLines(run.out);
    // A round is counted by its line that starts with "Round " and names a range, so other lines
    // about a round do not add to the count.
    const auto rounds = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("Round ", 0) == 0 && line.find(": range ") != std::string::npos;
    });
    // An upper bound: a run that needs one round passes as well. The console text is printed on
    // failure to show what the rounds did.
    EXPECT_LE(rounds, 2) << "top " << k << "\n" << run.out;
  }
}

TEST(WindowRun, ThresholdEstimateOfTheWholeRecordingIsTheBruteForce) {
  // One threshold estimate: the recording and its window settings, to be sampled in full.
  struct Estimate {
    std::string name;
    std::vector<double> x;
    std::int64_t L, S, E;
  };
  const std::vector<double> walk = asFloats(testing::randomWalk(400, 21, -5));
  const std::vector<Estimate> cases = {
      {"step 1", walk, 16, 1, 16}, {"step 3, exclusion 7", walk, 12, 3, 7}, {"missing", withMissing(walk), 16, 2, 16}};
  for (const Estimate& c : cases) {
    const auto w = testing::referenceWindows(c.x, c.L, c.S, true);
    const auto nn = testing::referenceNeighbours(w, c.E);
    // Counts every window position, also those with a missing value, because the draw is made over
    // positions: 400 samples with L 16 and step 2 give 384 / 2 + 1 = 193.
    const std::int64_t windows = (static_cast<std::int64_t>(c.x.size()) - c.L) / c.S + 1;
    TempFolder db;
    writeRecording(db, c.x, 2);
    // Both -n and -z are the full window count, so the sample is the whole recording. Its
    // distances are then the true ones, and the estimate can be held against the reference
    // whatever the seed.
    const RunResult run = runVintrel({"-t", "0", "-f", db.prefix(), "-p", "2", "-n", std::to_string(windows), "-z",
                                      std::to_string(windows), "--seed", "3", "--window", std::to_string(c.L), "--step",
                                      std::to_string(c.S), "--exclusion", std::to_string(c.E)},
                                     db);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    // Skipped windows are reported twice, once for the recording and once for the sample. In the
    // "missing" case 22 of 193 windows are skipped, and the sample holds the other 171.
    if (w.skipped > 0) {
      EXPECT_EQ(run.err, "vintrel: " + std::to_string(w.skipped) + " of " + std::to_string(windows) +
                             " windows hold a missing value and are skipped\nvintrel: " + std::to_string(w.skipped) +
                             " of the " + std::to_string(windows) + " windows drawn hold a missing value: the " +
                             "sample holds " + std::to_string(nn.size()) + "\n")
          << c.name;
    } else {
      EXPECT_EQ(run.err, "") << c.name;
    }
    const std::vector<std::string> lines = splitLines(run.files.at("Output_thresholdestimator1.txt"));
    ASSERT_EQ(lines.size(), nn.size()) << c.name;
    double largest = 0;
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::int64_t id = -1, start = -1;
      double dist = 0;
      in >> id >> dist >> start;
      // The lines are matched by window index and not by position, so this test asks nothing of
      // their order. The check after it must be fatal, because ref is dereferenced next.
      const auto ref = std::find_if(nn.begin(), nn.end(), [id](const ReferenceNeighbour& e) { return e.id == id; });
      ASSERT_NE(ref, nn.end()) << c.name << ": " << line;
      EXPECT_NEAR(dist, ref->dist, 2e-5 * ref->dist + 1e-5) << c.name << ": " << line;
      EXPECT_EQ(start, id * c.S) << c.name;
      // The maximum is taken over the reference's distances, not those just read, so the threshold
      // is checked independently of the file.
      largest = std::max(largest, ref->dist);
    }
    const std::vector<std::string> out = run.outLines();
    ASSERT_FALSE(out.empty());
    // The threshold stands on the last console line, after a label that is cut off by its length.
    // It must equal the largest nearest-neighbour distance of the sample.
    std::istringstream last(out.back().substr(std::string("Threshold = ").size()));
    double threshold = 0;
    last >> threshold;
    EXPECT_NEAR(threshold, largest, 2e-5 * largest) << c.name;
  }
}

// -t 2 on chosen windows: flat ones, ones next to missing values, the last.
TEST(WindowRun, ListedWindowsGetTheBruteForceNeighbours) {
  // The flat stretches and the missing samples do not overlap, so neither change undoes the other.
  const std::vector<double> x = withMissing(withFlatStretches(asFloats(testing::randomWalk(500, 31))));
  // The settings for one list of windows: a full exclusion zone, one narrower than the window, and
  // one of three window lengths at step 3.
  struct Listed {
    std::int64_t L, S, E;
  };
  for (const Listed& c : std::vector<Listed>{{16, 1, 16}, {16, 1, 4}, {10, 3, 30}}) {
    const auto w = testing::referenceWindows(x, c.L, c.S, true);
    const auto nn = testing::referenceNeighbours(w, c.E);
    // These are positions in nn, not window indices. With L 16 and step 1, windows 35 to 50 are
    // skipped, so position 40 is window 56, while 100 and 101 are windows 116 and 117, inside the
    // first flat stretch.
    std::vector<std::size_t> picks = {0, 40, 80, 100, 101, nn.size() / 2, nn.size() - 1};
    // The middle position can come before the fixed ones: with L 10 and step 3 there are 150
    // usable windows, and 75 sorts ahead of 80.
    std::sort(picks.begin(), picks.end());  // the result lines ascend by index
    // The middle or last position may coincide with another pick; a repeated one would upset the
    // line count checked below.
    picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
    std::string list;
    for (const std::size_t p : picks) list += std::to_string(nn[p].id) + "\n";
    TempFolder db;
    writeRecording(db, x, 3);
    db.write("Output_indsNND.txt", list);
    const RunResult run = runVintrel({"-t", "2", "-f", db.prefix(), "-p", "3", "--window", std::to_string(c.L),
                                      "--step", std::to_string(c.S), "--exclusion", std::to_string(c.E)},
                                     db);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = splitLines(run.files.at("Output_indsNND_out.txt"));
    // The results follow one leading line, so result k is on line k + 1.
    ASSERT_EQ(lines.size(), picks.size() + 1);
    for (std::size_t k = 0; k < picks.size(); ++k) {
      const Row got = rowsOf(lines[k + 1])[0];
      const ReferenceNeighbour& want = nn[picks[k]];
      EXPECT_EQ(got.id, want.id);
      EXPECT_NEAR(got.dist, want.dist, 2e-5 * want.dist + 1e-5) << "window " << want.id;
      EXPECT_EQ(got.nn, want.nn) << "window " << want.id;
      EXPECT_EQ(got.start, want.id * c.S);
      EXPECT_EQ(got.nnStart, want.nn * c.S);
    }
  }
}

TEST(WindowRun, ListedWindowsThatAreNoSeriesAreErrors) {
  TempFolder db;
  // Ten values and L 4 give 7 windows, numbered 0 to 6. The nan at sample 3 lies in windows 0 to
  // 3.
  db.write("TS0.txt", "1 2 3 nan 5 6 7 8 9 10\n");
  struct Bad {
    std::string list, error;
  };
  const std::string file = db.prefix() + "Output_indsNND.txt";
  // In the first list window 5 is usable and window 2 holds the nan, so one bad entry fails the
  // list. In the second, 7 is one past the last window.
  for (const Bad& c : std::vector<Bad>{{"5\n2\n", file + ": window 2 holds a missing value: it is no series"},
                                       {"7\n", file + ": window 7 names no window: the recording holds 7 windows"}}) {
    db.write("Output_indsNND.txt", c.list);
    const RunResult run = runVintrel({"-t", "2", "-f", db.prefix(), "--window", "4"}, db);
    EXPECT_EQ(run.status, 1);
    // The line about skipped windows comes first, so the recording has been read when the list is
    // refused.
    EXPECT_EQ(run.err, "vintrel: 4 of 7 windows hold a missing value and are skipped\nvintrel: " + c.error + "\n");
  }
}

TEST(WindowRun, TheProgressLineCountsBlocksAndTheRecordingsBytes) {
  TempFolder db;
  const std::vector<double> x = asFloats(testing::randomWalk(60, 2));  // under 1 kB: sizes in B
  db.write("rec.txt", textOf(x, 0, x.size()));
  // The size is taken from the file as stored, so the expected text follows whatever the values
  // print as.
  const std::string bytes = std::to_string(db.read("rec.txt").size());
  // At a range, and in the rounds of --top, which name themselves.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
      {{"-r", "3"}, {"\rPhase 1  block 1  ", "\rPhase 2  block 1  "}},
      {{"--top", "2", "--seed", "1"}, {"\rRound 1  Phase 1  block 1  ", "\rRound 1  Phase 2  block 1  "}},
  };
  for (const auto& [extra, phases] : runs) {
    // --progress 1 asks for the progress line outright, as the run's standard error is captured
    // for the checks.
    std::vector<std::string> args = {
        "-t",       "1",  "-f",         db.prefix(), "--recording", (db.path() / "rec.txt").string(),
        "--window", "16", "--progress", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = runVintrel(args, db);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& phase : phases) {
      const std::size_t at = run.err.find(phase);
      ASSERT_NE(at, std::string::npos) << run.err;
      // The whole recording is the pass's total, and all of it is read:
      // "<bytes> B of <bytes> B", the time left from the bytes.
      const std::size_t end = run.err.find('\x1b', at);
      // Takes the text between the carriage return, which at + 1 steps over, and the next escape
      // sequence. This is the first line shown for the phase, not a later update of it.
      const std::string line = run.err.substr(at + 1, end - at - 1);
      EXPECT_NE(line.find("  " + bytes + " B of " + bytes + " B  "), std::string::npos) << line;
      EXPECT_TRUE(line.ends_with(" 0s left")) << line;
    }
    // A carriage return and the erase-to-end-of-line sequence must be the last output, so no
    // remains of the line are left on a terminal.
    EXPECT_TRUE(run.err.ends_with("\r\x1b[K")) << run.err;  // wiped at the end
  }
}

// The points of every polyline of `svg`, in order: per line its (x, y) pairs
// and whether it is dashed.
struct Polyline {
  // In drawing coordinates, not sample values: the plot test maps the heights back to values
  // itself.
  std::vector<std::pair<double, double>> points;
  bool dashed = false;
};
// Takes the elements in document order, which the plot test relies on to tell the four lines of a
// panel apart.
std::vector<Polyline> polylinesOf(const std::string& svg) {
  std::vector<Polyline> lines;
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) {
    const std::size_t close = svg.find("/>", at);
    const std::string element = svg.substr(at, close - at);
    Polyline l;
    l.dashed = element.find("stroke-dasharray") != std::string::npos;
    // Skips the 8 characters of the attribute's opening up to its quote. Reading then ends at the
    // closing quote, which is no number.
    std::istringstream in(element.substr(element.find("points=\"") + 8));
    double x = 0, y = 0;
    char comma = 0;
    while (in >> x >> comma >> y) l.points.push_back({x, y});
    lines.push_back(l);
  }
  return lines;
}

// --plot draws each discord's window on the stretch of the recording around
// it (L samples before, fewer at the start, to L after), and beside it the
// window with its nearest neighbour's, as the search compares them, on axes
// with ticks and labels in samples, or seconds with --rate.
TEST(WindowRun, ThePlotDrawsEachDiscordInItsContextBesideItsNeighbour) {
  TempFolder db;
  // No missing values here, so a window's index is also its position in the reference's list,
  // which the lookups further down need.
  const std::vector<double> x = asFloats(testing::randomWalk(500, 23));
  writeRecording(db, x, 2);
  for (const bool seconds : {false, true}) {
    SCOPED_TRACE(seconds ? "--rate 50" : "no rate");
    const std::string svg = (db.path() / "d.svg").string();
    std::vector<std::string> args = {"-t", "1",      "-f", db.prefix(), "-p", "2",      "--top",
                                     "3",  "--seed", "1",  "--window",  "16", "--plot", svg};
    if (seconds) args.insert(args.end(), {"--rate", "50"});
    const RunResult run = runVintrel(args, db);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Row> rows = rowsOf(run.files.at("Output_discordinds_dists.txt"));
    ASSERT_EQ(rows.size(), 3u);
    const std::string figure = db.read("d.svg");
    // The expected text for a sample position: 123 stays "123" without a rate and becomes "123
    // (2.46 s)" at 50 samples a second.
    const auto at = [seconds](std::int64_t sample) {
      if (!seconds) return std::to_string(sample);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%lld (%.2f s)", static_cast<long long>(sample), static_cast<double>(sample) / 50);
      return std::string(buf);
    };
    EXPECT_NE(figure.find(">The 3 most unusual events of " + db.prefix() + ": windows of 16 samples" +
                          (seconds ? " (0.32 s)" : "") + ", z-normalised<"),
              std::string::npos);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::ostringstream label;
      // The angle brackets belong to the surrounding tags and pin the text at both ends, so a
      // label with anything added or cut off does not match.
      label << ">#" << r << "  start " << at(rows[r].start) << "  nn start " << at(rows[r].nnStart) << "  dist "
            << rows[r].dist << "<";
      EXPECT_NE(figure.find(label.str()), std::string::npos) << label.str();
      EXPECT_NE(figure.find(">nearest neighbour at " + at(rows[r].nnStart) + "<"), std::string::npos);
    }
    const std::string unit = seconds ? "(s)" : "(samples)";
    // Three events make three panels, and each axis label must appear once in each.
    EXPECT_EQ(countOf(figure, ">time in the recording " + unit + "<"), 3u);
    EXPECT_EQ(countOf(figure, ">time from the window start " + unit + "<"), 3u);
    EXPECT_EQ(countOf(figure, ">z-normalised value<"), 3u);
    EXPECT_GE(countOf(figure, "<line"), 3u * 12);  // ticks of four axes a panel

    // Per panel: the stretch (grey) and the window on it (red), then the
    // neighbour's window (dashed) and the discord's, 16 points each; the
    // two windows z-normalised, so their heights are the reference's.
    const std::vector<Polyline> lines = polylinesOf(figure);
    ASSERT_EQ(lines.size(), 12u);
    const auto w = testing::referenceWindows(x, 16, 1, true);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // The context reaches 16 samples before the window and 16 past its end, clipped to the
      // recording. Start 100 gives samples 84 to 131, 48 points; start 5 gives samples 0 to 36, 37
      // points.
      const std::int64_t first = std::max<std::int64_t>(0, rows[r].start - 16);
      const std::int64_t last = std::min<std::int64_t>(500, rows[r].start + 32);
      EXPECT_EQ(lines[4 * r].points.size(), static_cast<std::size_t>(last - first)) << "panel " << r;
      EXPECT_EQ(lines[4 * r + 1].points.size(), 16u) << "panel " << r;
      const Polyline& nn = lines[4 * r + 2];
      const Polyline& discord = lines[4 * r + 3];
      ASSERT_EQ(nn.points.size(), 16u);
      ASSERT_EQ(discord.points.size(), 16u);
      EXPECT_TRUE(nn.dashed);
      EXPECT_FALSE(discord.dashed);
      // The y of a point is linear in the value: the drawn values, mapped
      // back through two of the discord's points, are the z-normalised ones.
      const auto& zd = w.values[static_cast<std::size_t>(rows[r].id)];
      const auto& zn = w.values[static_cast<std::size_t>(rows[r].nn)];
      // Finds the discord's lowest and highest values. Taking the two furthest apart keeps the
      // rounding of the drawn coordinates from growing when the scale is derived from them.
      std::size_t a = 0, b = 1;
      for (std::size_t j = 0; j < 16; ++j) {
        if (zd[j] < zd[a]) a = j;
        if (zd[j] > zd[b]) b = j;
      }
      // Drawing units per unit of value. The window comes from a random walk and is not flat, so
      // the divisor is not 0.
      const double scale = (discord.points[b].second - discord.points[a].second) / (zd[b] - zd[a]);
      for (std::size_t j = 0; j < 16; ++j) {
        // The neighbour is checked on the scale taken from the discord, so this also shows that
        // both curves share one value axis. The tolerance of 0.15 is in drawing units.
        EXPECT_NEAR(nn.points[j].second, discord.points[a].second + scale * (zn[j] - zd[a]), 0.15) << r << " " << j;
        // Both windows are drawn from their own first sample, so point j stands at the same x in
        // the two.
        EXPECT_DOUBLE_EQ(nn.points[j].first, discord.points[j].first);
      }
    }
  }
}

// The figures render: rsvg-convert (Debian's librsvg2-bin) turns them into
// PNG images at several sizes.
TEST(WindowRun, TheFiguresRenderAtEverySize) {
  // The shell's lookup fails when the program is not on the path. The test is then skipped and not
  // failed, as the tool itself does not need it.
  if (std::system("command -v rsvg-convert > /dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert is not installed";
  TempFolder db;
  writeRecording(db, asFloats(testing::randomWalk(800, 5)), 2);
  const std::string windows = (db.path() / "w.svg").string();
  const std::string sampled = (db.path() / "h.svg").string();
  ASSERT_EQ(runVintrel({"-t", "1", "-f", db.prefix(), "-p", "2", "--top", "4", "--seed", "1", "--window", "32",
                        "--rate", "100", "--plot", windows},
                       db)
                .status,
            0);
  // The second figure comes from a threshold estimate, so both kinds of plot are rendered.
  ASSERT_EQ(runVintrel({"-t", "0", "-f", db.prefix(), "-p", "2", "-n", "700", "-z", "100", "--seed", "1", "--window",
                        "32", "--plot", sampled},
                       db)
                .status,
            0);
  for (const std::string& svg : {windows, sampled}) {
    for (const char* width : {"480", "960", "1920"}) {
      const std::string png = svg + "." + width + ".png";
      const RunResult r = testing::runProgram({"rsvg-convert", "-w", width, svg, "-o", png}, db);
      EXPECT_EQ(r.status, 0) << svg << " " << width << ": " << r.err;
      // An empty standard error rules out warnings about the SVG, which would not show in the exit
      // status.
      EXPECT_EQ(r.err, "");
      // A PNG file starts with one non-text byte followed by the letters PNG, so the letters are
      // at positions 1 to 3.
      EXPECT_EQ(db.read(std::filesystem::path(png).filename().string()).substr(1, 3), "PNG");
    }
  }
}

TEST(WindowRun, TheCandidateMemoryBoundNamesTheBlock) {
  TempFolder db;
  writeRecording(db, asFloats(testing::randomWalk(6000, 8)), 2);
  // At a tiny range every window is a candidate: 2017 of 520 bytes pass 1 MiB.
  const RunResult run =
      runVintrel({"-t", "1", "-f", db.prefix(), "-p", "2", "-r", "0.1", "--window", "128", "--max-memory", "1"}, db);
  EXPECT_EQ(run.status, 1);
  // 2016 series of 520 bytes are 1048320 bytes and stay within the 1048576 of 1 MiB; the 2017th
  // brings them to 1048840. The message must name that count, so the bound is checked as
  // candidates are added and not after the block.
  EXPECT_EQ(
      run.err,
      "vintrel: the candidate memory holds 2017 series (1.0 MiB) during block 1, above --max-memory 1 MiB: -r 0.1 "
      "is too small; estimate one with -t 0\n");
}

TEST(WindowRun, OptionsOfWindowModeAreChecked) {
  TempFolder db;
  db.write("TS0.txt", "1 2 3 4 5\n");
  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  // The cases cover numbers out of range, text after a number, and window options given without
  // --window. For --column, 0 is refused as a number out of range, while -1 is refused as neither
  // a column number nor a name.
  const std::vector<Bad> cases = {
      {{"--window", "1"}, "vintrel: --window needs a whole number from 2 to 1073741824: got \"1\"\n"},
      {{"--window", "8x"}, "vintrel: --window needs a whole number from 2 to 1073741824: got \"8x\"\n"},
      {{"--window", "4", "--step", "0"}, "vintrel: --step needs a whole number from 1 to 1099511627776: got \"0\"\n"},
      {{"--window", "4", "--exclusion", "-1"},
       "vintrel: --exclusion needs a whole number from 0 to 1099511627776: got \"-1\"\n"},
      {{"--window", "4", "--znorm", "2"}, "vintrel: --znorm needs a whole number from 0 to 1: got \"2\"\n"},
      {{"--step", "2"}, "vintrel: --step is an option of window mode: give --window L as well\n"},
      {{"--recording", "x.txt"}, "vintrel: --recording is an option of window mode: give --window L as well\n"},
      {{"--rate", "360"}, "vintrel: --rate is an option of window mode: give --window L as well\n"},
      {{"--column", "2"}, "vintrel: --column is an option of window mode: give --window L as well\n"},
      {{"--window", "4", "--rate", "0"}, "vintrel: --rate needs a finite decimal number > 0: got \"0\"\n"},
      {{"--window", "4", "--rate", "-3"}, "vintrel: --rate needs a finite decimal number > 0: got \"-3\"\n"},
      {{"--window", "4", "--column", "0"}, "vintrel: --column needs a whole number from 1 to 2147483647: got \"0\"\n"},
      {{"--window", "4", "--column", "-1"},
       "vintrel: --column needs a column number from 1 or a name of the recording's header: got \"-1\"\n"},
  };
  for (const Bad& c : cases) {
    std::vector<std::string> args = {"-t", "1", "-f", db.prefix()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = runVintrel(args, db);
    // Wrong options end with status 2, unlike the status 1 of runs that fail on their data or on
    // the memory bound.
    EXPECT_EQ(run.status, 2) << c.error;
    EXPECT_EQ(run.err, c.error);
    // The options are refused before anything is written to standard output.
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace vintrel
