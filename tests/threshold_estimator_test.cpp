// The threshold estimation run, -t 0, from the command line: console lines,
// both report files, the sample over pages, and the errors it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::maskTimes;
using testing::runVintrel;
using testing::splitLines;
using testing::TempFolder;

// Runs the program with -t 0 on small page files in a temporary folder and compares its exit
// status, console text, standard error and report files with what they must be. thresholdArgs
// builds the command line and buildLines the console text up to the threshold line. Timings differ
// from run to run, so maskTimes replaces them, found by the labels below, before texts are
// compared. Expected distances are worked by hand for the small databases; for the seeded one they
// are recomputed from the values writeDatabase returns.
const std::vector<std::string>& kTimeLabels = testing::timeLabels();

// A run without --seed says on standard error, in one line, which seed it drew.
bool isDrawnSeedHint(const std::string& err) {
  const std::string head = "vintrel: no --seed given: this sample was drawn with --seed ";
  if (!err.starts_with(head) || !err.ends_with("\n")) return false;
  // head ends in a blank and err in a newline, so a text that passed both tests is at least one
  // character longer than head and this length cannot wrap below zero.
  const std::string seed = err.substr(head.size(), err.size() - head.size() - 1);
  return !seed.empty() && seed.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> thresholdArgs(const TempFolder& db, std::vector<std::string> more) {
  std::vector<std::string> args = {"-t", "0", "-f", db.prefix()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Pages are counted from 1 here though the files are numbered from TS0. found is the number of
// sampled series met, which stays below -z when the pages hold too few: -z 5 on three series gives
// 3. The time appears as <t>, the form maskTimes leaves.
std::string buildLines(int numPages, int found) {
  std::string out = "In build sample....\n";
  for (int k = 1; k <= numPages; ++k) {
    out += "---Extracting samples from page#";
    out += std::to_string(k);
    out += " of ";
    out += std::to_string(numPages);
    out += "\n";
  }
  out += "sample DB.size=";
  out += std::to_string(found);
  out += "\n";
  out += "Time to build sample: <t>\n";
  return out;
}

TEST(ThresholdRun, ThreeSeriesExample) {
  TempFolder db;
  // Three points on one line: 0 to 1 is 5, 1 to 2 is sqrt(36 + 64) = 10, 0 to 2 is 15. The nearest
  // distances are 5, 5 and 10, and the largest is the threshold. With -z equal to -n the whole
  // database is the sample, so the drawn seed does not alter the result.
  db.write("TS0.txt", "0 0\n3 4\n9 12\n");
  // The old reports have more lines than the new ones, so leftover text would show if the run did
  // not replace them whole.
  db.write("Output_thresholdestimator.txt", "old run\nold\nold\n");
  db.write("Output_thresholdestimator1.txt", "old run\nold\nold\nold\n");
  // -d and -s change nothing.
  for (const auto& extra : std::vector<std::vector<std::string>>{{}, {"-d", "7", "-s", "x"}}) {
    std::vector<std::string> more = {"-n", "3", "-z", "3", "-p", "1"};
    more.insert(more.end(), extra.begin(), extra.end());
    const auto r = runVintrel(thresholdArgs(db, more), db);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(isDrawnSeedHint(r.err)) << r.err;
    EXPECT_EQ(maskTimes(r.out, kTimeLabels), buildLines(1, 3) + "Threshold = 10\n");
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files.at("Output_thresholdestimator1.txt"), "2 10\n1 5\n0 5\n");
    EXPECT_EQ(maskTimes(r.files.at("Output_thresholdestimator.txt"), kTimeLabels),
              "Time to compute threshold = <t>sec.\nTHRESHOLD = 10\n");
  }
}

TEST(ThresholdRun, WholeDatabaseOverPagesWithBlankLinesTabsAndCarriageReturns) {
  TempFolder db;
  // Lines of nothing but white space take no index: "1 1" is series 0 and "4 5" is series 1. The
  // next page carries on at 2, and its last line counts although no newline ends it.
  db.write("TS0.txt", "1\t1\r\n\r\n  \t \n4 5\r\n");
  db.write("TS1.txt", "\n\t0  0\n10 10");
  const auto r = runVintrel(thresholdArgs(db, {"-n", "4", "-z", "4", "-p", "2"}), db);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(isDrawnSeedHint(r.err)) << r.err;
  EXPECT_EQ(maskTimes(r.out, kTimeLabels), buildLines(2, 4) + "Threshold = 7.81025\n");
  // Nearest neighbours 0-2 (sqrt 2), 1-0 (5), 3-1 (sqrt 61); the two equal
  // distances in the order the selection sort leaves them.
  EXPECT_EQ(r.files.at("Output_thresholdestimator1.txt"), "3 7.81025\n1 5\n2 1.41421\n0 1.41421\n");
  EXPECT_EQ(maskTimes(r.files.at("Output_thresholdestimator.txt"), kTimeLabels),
            "Time to compute threshold = <t>sec.\nTHRESHOLD = 7.81025\n");
}

// A database of `pages` pages of `perPage` series of `width` small integers.
std::vector<std::vector<float>> writeDatabase(const TempFolder& db, int pages, int perPage, int width) {
  // Rows are returned in file order, page after page, so a series' place in the vector is its
  // index in the database: with 40 per page, row 5 of page 2 is 85.
  std::vector<std::vector<float>> series;
  std::uint32_t state = 2024;
  for (int k = 0; k < pages; ++k) {
    std::string text;
    for (int i = 0; i < perPage; ++i) {
      std::vector<float> values;
      for (int v = 0; v < width; ++v) {
        state = state * 1664525u + 1013904223u;
        // The top byte, 0 to 255, becomes -128 to 127. A float and its decimal text both hold such
        // a number exactly, so the returned values are those written to the page.
        const int value = static_cast<int>(state >> 24) - 128;
        values.push_back(static_cast<float>(value));
        if (v) text += ' ';
        text += std::to_string(value);
      }
      text += "\n";
      series.push_back(values);
    }
    std::string name = "TS";
    name += std::to_string(k);
    name += ".txt";
    db.write(name, text);
  }
  return series;
}

// A stream's default format gives six significant digits, 7.81025 for sqrt(61), which is how the
// reports show distances.
std::string floatText(float f) {
  std::ostringstream out;
  out << f;
  return out.str();
}

TEST(ThresholdRun, SeededSampleAgreesWithBruteForceAndRepeats) {
  TempFolder db;
  const auto series = writeDatabase(db, 3, 40, 5);
  // The folder holds 120 series but -n is 100, so the sample must come from the first 100 indices.
  const auto args = thresholdArgs(db, {"-n", "100", "-z", "30", "-p", "3", "--seed", "42"});
  const auto r = runVintrel(args, db);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto again = runVintrel(args, db);
  EXPECT_EQ(again.files.at("Output_thresholdestimator1.txt"), r.files.at("Output_thresholdestimator1.txt"));
  EXPECT_EQ(maskTimes(again.out, kTimeLabels), maskTimes(r.out, kTimeLabels));

  // The sampled indices, as listed.
  const auto lines = splitLines(r.files.at("Output_thresholdestimator1.txt"));
  ASSERT_EQ(lines.size(), 30u);
  std::vector<long long> sample;
  std::vector<std::string> listed;
  for (const auto& line : lines) {
    const auto blank = line.find(' ');
    ASSERT_NE(blank, std::string::npos) << line;
    sample.push_back(std::stoll(line.substr(0, blank)));
    listed.push_back(line.substr(blank + 1));
  }
  EXPECT_EQ(std::set<long long>(sample.begin(), sample.end()).size(), 30u);

  // Brute force over the sampled series.
  std::vector<float> nn(sample.size(), std::numeric_limits<float>::infinity());
  for (std::size_t i = 0; i < sample.size(); ++i) {
    ASSERT_GE(sample[i], 0);
    ASSERT_LT(sample[i], 100);
    for (std::size_t j = 0; j < sample.size(); ++j) {
      if (i == j) continue;
      double sum = 0;
      for (int v = 0; v < 5; ++v) {
        const double d = static_cast<double>(series[static_cast<std::size_t>(sample[i])][v]) -
                         series[static_cast<std::size_t>(sample[j])][v];
        // Differences are whole numbers of at most 255, so the sum is at most 5 * 65025 = 325125
        // and exact in a double; rounding begins at the square root.
        sum += d * d;
      }
      nn[i] = std::min(nn[i], static_cast<float>(std::sqrt(sum)));
    }
    EXPECT_EQ(listed[i], floatText(nn[i])) << "index " << sample[i];
    if (i > 0) {
      EXPECT_LE(nn[i], nn[i - 1]) << "lines not from the largest distance down";
    }
  }
  const float threshold = *std::max_element(nn.begin(), nn.end());
  EXPECT_EQ(splitLines(r.out).back(), "Threshold = " + floatText(threshold));
  EXPECT_EQ(splitLines(r.files.at("Output_thresholdestimator.txt")).at(1), "THRESHOLD = " + floatText(threshold));
}

TEST(ThresholdRun, CommandLineErrorsBeforeAnyPageIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string sizes = "-n and -z must be whole numbers with 2 <= -z <= -n: got ";
  const std::string seed = "--seed needs a whole number from 0 to 18446744073709551615: got ";
  // 9007199254740992 is 2^53. The case one above it would round to 2^53 if it were read through a
  // double, and so slip under the limit.
  const std::string whole = " needs a whole number from 0 to 9007199254740992: got ";
  const std::vector<Case> cases = {
      {{}, sizes + "-n 0 -z 0"},
      {{"-n", "3", "-z", "1"}, sizes + "-n 3 -z 1"},
      {{"-n", "3", "-z", "4"}, sizes + "-n 3 -z 4"},
      {{"-n", "2.5", "-z", "2"}, "-n" + whole + "\"2.5\""},
      {{"-n", "10", "-z", "2.5"}, "-z" + whole + "\"2.5\""},
      {{"-n", "-5", "-z", "2"}, "-n" + whole + "\"-5\""},
      {{"-n", "nan", "-z", "2"}, "-n" + whole + "\"nan\""},
      {{"-n", "inf", "-z", "2"}, "-n" + whole + "\"inf\""},
      {{"-n", "1e300", "-z", "2"}, "-n" + whole + "\"1e300\""},
      {{"-n", "9007199254740993", "-z", "2"}, "-n" + whole + "\"9007199254740993\""},
      {{"-n", "3", "-z", "2", "--seed", "abc"}, seed + "\"abc\""},
      {{"-n", "3", "-z", "2", "--seed", "-1"}, seed + "\"-1\""},
      {{"-n", "3", "-z", "2", "--seed", "+5"}, seed + "\"+5\""},
      {{"-n", "3", "-z", "2", "--seed", " 5"}, seed + "\" 5\""},
      {{"-n", "3", "-z", "2", "--seed", "12x"}, seed + "\"12x\""},
      {{"-n", "3", "-z", "2", "--seed", ""}, seed + "\"\""},
      {{"-n", "3", "-z", "2", "--seed", "18446744073709551616"}, seed + "\"18446744073709551616\""},
  };
  TempFolder db;
  db.write("TS0.txt", "0 0\n3 4\n9 12\n");
  for (const Case& c : cases) {
    const auto r = runVintrel(thresholdArgs(db, c.args), db);
    // Status 2 stands for a command line that is refused, 1 for a run that fails later on.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vintrel: " + c.message + "\n");
    EXPECT_EQ(r.files.size(), 1u) << "a report file was created for: " << c.message;
  }
  // The largest seed, 2^64 - 1, is accepted; the last case above, one more, is refused.
  const auto r = runVintrel(thresholdArgs(db, {"-n", "3", "-z", "2", "--seed", "18446744073709551615"}), db);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(ThresholdRun, RunErrorsNameWhatFailed) {
  struct Case {
    std::vector<std::string> args;
    std::string out;      // console lines before the error, times masked
    std::string message;  // after "vintrel: "
  };
  TempFolder db;
  db.write("TS0.txt", "0 0\n3 4\n9 12\n");
  db.write("TS1.txt", "1 1\n2\n");
  const std::string ts0 = db.prefix() + "TS0.txt";
  const std::string ts1 = db.prefix() + "TS1.txt";
  // The console text shows how far each run got. With too few series the sample is still counted
  // before the error; a short line in the second page stops the run after that page is announced;
  // a missing page is found before anything is printed.
  const std::vector<Case> cases = {
      {{"-n", "5", "-z", "5", "-p", "1"},
       buildLines(1, 3),
       "warning: the folder holds more pages than -p 1 reads: \"" + ts1 +
           "\" exists\nvintrel: -n 5 exceeds the 3 "
           "series found in the 1 page files read (-p 1)"},
      {{"-n", "3", "-z", "3", "-p", "2"},
       "In build sample....\n---Extracting samples from page#1 of 2\n---Extracting samples from page#2 of 2\n",
       ts1 + ":2: 1 values on a series line, expected 2 as on " + ts0 + ":1"},
      {{"-n", "3", "-z", "3", "-p", "3"},
       "",
       "cannot open page file \"" + db.prefix() + "TS2.txt\": No such file or directory"},
  };
  for (const Case& c : cases) {
    const auto r = runVintrel(thresholdArgs(db, c.args), db);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(maskTimes(r.out, kTimeLabels), c.out);
    EXPECT_EQ(r.err, "vintrel: " + c.message + "\n");
  }

  TempFolder bad;
  bad.write("TS0.txt", "0 0\n3 x\n");
  const auto b = runVintrel(thresholdArgs(bad, {"-n", "2", "-z", "2"}), bad);
  EXPECT_EQ(b.status, 1);
  EXPECT_EQ(b.err, "vintrel: " + bad.prefix() + "TS0.txt:2: bad value \"x\": not a decimal number\n");

  // The first page is readable and the second absent. The run must find that out before it prints
  // a line or creates a report, so that just TS0.txt remains.
  TempFolder missing;
  missing.write("TS0.txt", "0 0\n3 4\n9 12\n");
  const auto r = runVintrel(thresholdArgs(missing, {"-n", "3", "-z", "3", "-p", "2"}), missing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vintrel: cannot open page file \"" + missing.prefix() + "TS1.txt\": No such file or directory\n");
  EXPECT_EQ(r.files.size(), 1u) << "a report file was created before the missing page was found";
}

}  // namespace
}  // namespace vintrel
