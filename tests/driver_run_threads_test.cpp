// The thread count changes no result: every report file and every console
// line of -t 0, -t 1 and -t 2 is the same at --threads 1, 2, 8 and 15
// (elapsed times aside), and a bad --threads value is a command-line error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::maskTimes;
using testing::RunResult;
using testing::runVintrel;
using testing::TempFolder;

const std::vector<std::string>& kTimeLabels = testing::timeLabels();

// A random database: page sizes, series width, and either random walks
// (steps of a normal law, printed with 4 decimals), z-normalised or not, or
// small whole numbers 0 .. levels-1, which give many equal series and equal
// distances.
struct DatabaseCase {
  const char* name;
  std::vector<int> pageSizes;
  int width;
  int levels;  // 0: random walks
  unsigned seed;
  bool zNormalise = false;  // each walk shifted and scaled to mean 0 and deviation 1
};

int totalSeries(const DatabaseCase& c) {
  int n = 0;
  for (const int s : c.pageSizes) n += s;
  return n;
}

void writeDatabase(const TempFolder& db, const DatabaseCase& c) {
  std::mt19937 rng(c.seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_int_distribution<int> level(0, c.levels > 0 ? c.levels - 1 : 0);
  for (std::size_t k = 0; k < c.pageSizes.size(); ++k) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(4);
    for (int i = 0; i < c.pageSizes[k]; ++i) {
      std::vector<double> walk(static_cast<std::size_t>(c.width));
      double value = 0.0;
      for (double& w : walk) w = value += step(rng);
      if (c.zNormalise) {
        double mean = 0.0, squares = 0.0;
        for (const double w : walk) mean += w;
        mean /= c.width;
        for (const double w : walk) squares += (w - mean) * (w - mean);
        const double sd = std::sqrt(squares / c.width);
        for (double& w : walk) w = (w - mean) / sd;
      }
      for (int j = 0; j < c.width; ++j) {
        if (c.levels > 0) {
          text << (j ? " " : "") << level(rng);
        } else {
          text << (j ? " " : "") << walk[static_cast<std::size_t>(j)];
        }
      }
      text << '\n';
    }
    db.write("TS" + std::to_string(k) + ".txt", text.str());
  }
}

// Standard output and every file of the folder, elapsed times masked.
std::map<std::string, std::string> maskedResult(const RunResult& r) {
  std::map<std::string, std::string> all;
  all["<status>"] = std::to_string(r.status);
  all["<stdout>"] = maskTimes(r.out, kTimeLabels);
  all["<stderr>"] = r.err;
  for (const auto& [name, content] : r.files) all[name] = maskTimes(content, kTimeLabels);
  return all;
}

std::vector<std::string> withThreads(std::vector<std::string> args, int threads) {
  args.push_back("--threads");
  args.push_back(std::to_string(threads));
  return args;
}

// Runs `args` at 1, 2, 8 and 15 threads, expects success and identical results,
// and returns the one-thread result.
std::map<std::string, std::string> expectSameAtEveryThreadCount(const TempFolder& db,
                                                                const std::vector<std::string>& args,
                                                                const std::string& what) {
  const RunResult one = runVintrel(withThreads(args, 1), db);
  EXPECT_EQ(one.status, 0) << what << "\n" << one.err;
  const auto reference = maskedResult(one);
  for (const int threads : {2, 8, 15}) {
    const auto other = maskedResult(runVintrel(withThreads(args, threads), db));
    for (const auto& [name, content] : reference) {
      const auto it = other.find(name);
      if (it == other.end()) {
        ADD_FAILURE() << what << ": " << name << " missing at --threads " << threads;
        continue;
      }
      EXPECT_EQ(it->second, content) << what << ": " << name << " differs at --threads " << threads;
    }
    EXPECT_EQ(other.size(), reference.size()) << what << " at --threads " << threads;
  }
  return reference;
}

// The number on the line that starts with `label`.
double numberAfter(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  if (at == std::string::npos) return -1.0;
  return std::atof(text.c_str() + at + label.size());
}

const std::vector<DatabaseCase> kDatabases = {
    // Several pages, one of them empty; pages of several chunks of the first
    // pass at 2 threads, of one at 8.
    {"walks", {700, 0, 1100, 300}, 24, 0, 11},
    // Whole numbers 0..2 over 6 values: many duplicates and ties.
    {"ties", {600, 500}, 6, 3, 12},
    // One page.
    {"one page", {1400}, 8, 0, 13},
    // Z-normalised walks: every series has the same sum, so only the
    // finer segments of the segment bound tell pairs apart before the
    // direct kernel compares them.
    {"z-normalised", {900, 700}, 64, 0, 14, true},
};

TEST(ThreadsIdentity, EveryRunTypeGivesTheSameFilesAndLines) {
  double fewestElements = 1e9;
  double mostElements = 0.0;
  for (const DatabaseCase& c : kDatabases) {
    SCOPED_TRACE(c.name);
    TempFolder db;
    writeDatabase(db, c);
    const std::string pages = std::to_string(c.pageSizes.size());
    const std::string n = std::to_string(totalSeries(c));

    const auto threshold = expectSameAtEveryThreadCount(
        db, {"-t", "0", "-f", db.prefix(), "-n", n, "-z", "300", "-p", pages, "-d", "3", "--seed", "5"},
        std::string(c.name) + " -t 0");
    const double r = numberAfter(threshold.at("<stdout>"), "Threshold = ");
    ASSERT_GT(r, 0.0);

    // At the estimated range and a little below it few elements reach Phase 2,
    // so its pages are cut into ranges; at a small range many do, and threads
    // take whole elements.
    for (const double scale : {1.0, 0.7, 0.25}) {
      std::ostringstream range;
      range.precision(17);
      range << r * scale;
      const auto discords =
          expectSameAtEveryThreadCount(db, {"-t", "1", "-f", db.prefix(), "-r", range.str(), "-p", pages, "-d", "5"},
                                       std::string(c.name) + " -t 1 -r " + range.str());
      const double elements = numberAfter(discords.at("<stdout>"), "End memmory size = ");
      fewestElements = std::min(fewestElements, elements);
      mostElements = std::max(mostElements, elements);
    }

    // A few listed series (ranges of pages) and many (whole series per thread).
    for (const int listed : {5, 120}) {
      std::ostringstream index;
      for (int i = 0; i < listed; ++i) index << (i * 7919) % totalSeries(c) << '\n';
      db.write("Output_indsNND.txt", index.str());
      expectSameAtEveryThreadCount(db, {"-t", "2", "-f", db.prefix(), "-p", pages},
                                   std::string(c.name) + " -t 2 with " + std::to_string(listed) + " series");
    }
  }
  // Phase 2 took both ways at 8 threads: fewer elements than 4 per thread, and
  // more.
  EXPECT_LT(fewestElements, 32.0);
  EXPECT_GT(mostElements, 32.0);
}

TEST(ThreadsOption, RejectsAnythingButAWholeNumberFrom1To1024) {
  TempFolder db;
  db.write("TS0.txt", "1 2\n3 4\n");
  for (const char* bad : {"0", "-1", "abc", "2x", "", "1025", "99999999999"}) {
    const RunResult r = runVintrel({"-t", "1", "-f", db.prefix(), "-r", "1", "--threads", bad}, db);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_EQ(r.err, std::string("vintrel: --threads needs a whole number from 1 to 1024: got \"") + bad + "\"\n")
        << bad;
  }
}

}  // namespace
}  // namespace vintrel
