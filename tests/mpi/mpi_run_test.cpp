// Black-box runs of vintrel-mpi under mpirun: the reports of every run type
// (and of --top) over 1, 2, 3 and 5 ranks against one vintrel process, the memory log of a
// run over ranks against a brute-force first pass of each share, and the
// errors of one rank ending the whole job with that rank's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/types.h"
#include "distance/distance.h"
#include "support/blackbox.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::maskTimes;
using testing::runProgram;
using testing::RunResult;
using testing::runVintrel;
using testing::splitLines;
using testing::TempFolder;

using testing::Series;
using Pages = std::vector<std::vector<Series>>;

constexpr std::size_t kWidth = 16;

// Pages of random walks in a few shapes plus noise, with some anomalies; page
// sizes from `sizes` (0: a page of blank lines only).
Pages makePages(const std::vector<std::size_t>& sizes, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> step(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::vector<Series> shapes(4, Series(kWidth));
  for (Series& s : shapes) {
    float v = 0;
    for (float& x : s) x = v += step(gen);
  }
  Pages pages;
  std::size_t index = 0;
  for (const std::size_t n : sizes) {
    std::vector<Series> page;
    for (std::size_t i = 0; i < n; ++i, ++index) {
      Series s = shapes[index % shapes.size()];
      for (float& x : s) x = std::round((x + noise(gen)) * 1000.0f) / 1000.0f;
      if (index % 23 == 11) s[index % kWidth] += 9.0f;  // an anomaly
      page.push_back(s);
    }
    pages.push_back(page);
  }
  return pages;
}

// Writes the pages with blank lines, tabs and carriage returns here and there.
void writeUnevenPages(const TempFolder& db, const Pages& pages) {
  for (std::size_t k = 0; k < pages.size(); ++k) {
    std::ostringstream text;
    if (pages[k].empty()) text << "\n  \t\n";
    for (std::size_t i = 0; i < pages[k].size(); ++i) {
      const Series& s = pages[k][i];
      for (std::size_t j = 0; j < s.size(); ++j) text << (j == 0 ? "" : (i % 5 == 2 ? "\t" : " ")) << s[j];
      text << (i % 7 == 3 ? "\r\n" : "\n");
      if (i % 9 == 4) text << "\n";
    }
    db.write("TS" + std::to_string(k) + ".txt", text.str());
  }
}

std::string mpirun() { return VINTREL_MPIEXEC; }

// vintrel-mpi over `ranks` ranks, two threads each.
RunResult runRanks(int ranks, std::vector<std::string> args, const TempFolder& db) {
  std::vector<std::string> command = {
      mpirun(), "-q", "--allow-run-as-root", "--oversubscribe", "-np", std::to_string(ranks), VINTREL_MPI_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  command.insert(command.end(), {"--threads", "2"});
  return runProgram(command, db);
}

std::string masked(const std::string& text) { return maskTimes(text, testing::timeLabels()); }

// The text with its line `line` (from 0) left out.
std::string withoutLine(const std::string& text, std::size_t line) {
  std::vector<std::string> lines = splitLines(text);
  if (line < lines.size()) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
  std::string joined;
  for (const std::string& l : lines) joined += l + "\n";
  return joined;
}

std::size_t lineIndexOf(const std::string& text, const std::string& prefix) {
  const std::vector<std::string> lines = splitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return i;
  }
  return SIZE_MAX;
}

// Four pages, the second of blank lines only: 2, 3 and 5 ranks split them
// differently, and 5 ranks are more than the pages.
const std::vector<std::size_t> kSizes = {31, 0, 27, 34};
const std::vector<int> kRanks = {1, 2, 3, 5};

// Every run type over ranks gives the reports and console lines of one
// process, the figures that depend on the shares aside (checked below).
TEST(MpiRun, EveryRunTypeGivesTheReportsOfOneProcess) {
  const Pages pages = makePages(kSizes, 7);
  const std::string p = std::to_string(pages.size());
  TempFolder plain;
  writeUnevenPages(plain, pages);
  plain.write("Output_indsNND.txt", "0\n91\n31\n45\n\n31\n11\n57\n");
  const RunResult estimate =
      runVintrel({"-t", "0", "-f", plain.prefix(), "-p", p, "-n", "92", "-z", "40", "--seed", "5"}, plain);
  ASSERT_EQ(estimate.status, 0) << estimate.err;
  const std::string r = plain.read("Output_thresholdestimator.txt")
                            .substr(plain.read("Output_thresholdestimator.txt").find("THRESHOLD = ") + 12);
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "0", "-n", "92", "-z", "40", "--seed", "5"},
      {"-t", "0", "-n", "80", "-z", "80", "--seed", "11"},
      {"-t", "1", "-r", r.substr(0, r.size() - 1), "-d", "4"},
      {"-t", "1", "-r", "0.5", "-d", "4"},
      {"-t", "2"},
  };
  for (const auto& run : runs) {
    TempFolder single;
    writeUnevenPages(single, pages);
    single.write("Output_indsNND.txt", plain.read("Output_indsNND.txt"));
    std::vector<std::string> args = {"-f", single.prefix(), "-p", p};
    args.insert(args.end(), run.begin(), run.end());
    const RunResult one = runVintrel(args, single);
    ASSERT_EQ(one.status, 0) << one.err;
    for (const int ranks : kRanks) {
      TempFolder db;
      writeUnevenPages(db, pages);
      db.write("Output_indsNND.txt", plain.read("Output_indsNND.txt"));
      args[1] = db.prefix();
      const RunResult many = runRanks(ranks, args, db);
      std::string what = "-np " + std::to_string(ranks);
      for (const std::string& a : run) what += " " + a;
      ASSERT_EQ(many.status, 0) << what << "\n" << many.err;
      // The hints on standard error, once.
      std::string hints = one.err;
      for (std::string::size_type at; (at = hints.find(single.prefix())) != std::string::npos;) {
        hints.replace(at, single.prefix().size(), db.prefix());
      }
      EXPECT_EQ(many.err, hints) << what;
      ASSERT_EQ(many.files.size(), one.files.size()) << what;
      for (const auto& [name, content] : one.files) {
        if (name.rfind("TS", 0) == 0 || name == "Output_memory.txt") continue;
        std::string want = masked(content);
        std::string got = masked(many.files.at(name));
        // The size of the memory after the first pass depends on the shares.
        if (name == "Output_discorddetector.txt" && ranks > 1) {
          want = withoutLine(want, 1);
          got = withoutLine(got, 1);
        }
        EXPECT_EQ(got, want) << what << ": " << name;
      }
      std::string want = masked(one.out);
      std::string got = masked(many.out);
      if (run[1] == "1" && ranks > 1) {
        want = withoutLine(want, lineIndexOf(want, "End memmory size = "));
        got = withoutLine(got, lineIndexOf(got, "End memmory size = "));
      }
      EXPECT_EQ(got, want) << what;
    }
  }
}

double squared(const Series& a, const Series& b) {
  return squaredDistance(a.data(), b.data(), static_cast<std::int64_t>(a.size()), false, 0.0);
}

// The memory log of a run over ranks: each page's first-pass line is the one
// of a run over its rank's pages alone; the second pass starts from the
// ranks' memories, less the candidates within r of another rank's where the
// candidates are at most half the series, and each page's
// line counts those its rank's pages up to it have not removed.
TEST(MpiRun, MemoryLogHoldsEachRanksFigures) {
  const Pages pages = makePages({20, 14, 0, 17, 25}, 3);
  const double r = 1.6;
  std::vector<Series> all;
  std::vector<std::size_t> pageBegin;
  for (const auto& page : pages) {
    pageBegin.push_back(all.size());
    all.insert(all.end(), page.begin(), page.end());
  }
  pageBegin.push_back(all.size());
  const std::size_t numPages = pages.size();
  bool dropped = false;  // some run dropped candidates across ranks
  for (const int ranks : {2, 3, 5}) {
    const std::string what = "-np " + std::to_string(ranks);
    TempFolder db;
    writeUnevenPages(db, pages);
    const RunResult run =
        runRanks(ranks, {"-t", "1", "-f", db.prefix(), "-p", std::to_string(numPages), "-r", "1.6"}, db);
    ASSERT_EQ(run.status, 0) << what << "\n" << run.err;
    const std::vector<std::string> log = splitLines(run.files.at("Output_memory.txt"));
    ASSERT_EQ(log.size(), 2 * numPages) << what;

    std::vector<std::size_t> merged;  // global positions
    std::vector<int> owner;
    std::vector<std::pair<std::size_t, std::size_t>> shares;
    for (int k = 0; k < ranks; ++k) {
      const std::size_t each = numPages / ranks, extra = numPages % ranks;
      const auto firstOf = [&](std::size_t q) { return q * each + std::min(q, extra); };
      const std::size_t first = firstOf(k), last = firstOf(k + 1);
      shares.emplace_back(first, last);
      if (first == last) continue;
      // The share's first-pass lines are those of the plain first pass over
      // its pages alone.
      testing::ReferenceFirstPass alone;
      for (std::size_t q = first; q < last; ++q) {
        alone.processPage(testing::pageOf(pages[q]), static_cast<GlobalIndex>(pageBegin[q]), r);
        EXPECT_EQ(log[q], std::to_string(alone.elements.size()) + " " + std::to_string(alone.figures.back()))
            << what << " page " << q;
      }
      for (const GlobalIndex e : alone.indices) {
        merged.push_back(static_cast<std::size_t>(e));
        owner.push_back(k);
      }
    }
    if (2 * merged.size() <= all.size()) {
      std::vector<std::size_t> kept;
      for (std::size_t a = 0; a < merged.size(); ++a) {
        bool near = false;
        for (std::size_t b = 0; b < merged.size(); ++b) {
          near = near || (owner[a] != owner[b] && squared(all[merged[a]], all[merged[b]]) < r * r);
        }
        if (!near) kept.push_back(merged[a]);
      }
      dropped = dropped || kept.size() < merged.size();
      merged = kept;
    }
    EXPECT_NE(run.out.find("(BuildMemory)Time spent: "), std::string::npos);
    const std::size_t at = lineIndexOf(run.out, "End memmory size = ");
    ASSERT_NE(at, SIZE_MAX);
    EXPECT_EQ(splitLines(run.out)[at], "End memmory size = " + std::to_string(merged.size())) << what;
    for (const auto& [first, last] : shares) {
      std::vector<bool> alive(merged.size(), true);
      for (std::size_t q = first; q < last; ++q) {
        std::size_t count = 0;
        for (std::size_t c = 0; c < merged.size(); ++c) {
          for (std::size_t s = pageBegin[q]; s < pageBegin[q + 1] && alive[c]; ++s) {
            if (s != merged[c] && squared(all[s], all[merged[c]]) < r * r) alive[c] = false;
          }
          count += alive[c] ? 1 : 0;
        }
        const std::string line = log[numPages + q];
        EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(count)) << what << " page " << q;
      }
    }
  }
  EXPECT_TRUE(dropped) << "no run dropped candidates across ranks";
}

// Without --seed the ranks still read one sample: the seed of rank 0's clock.
TEST(MpiRun, UnseededSampleIsOneSampleOverAllRanks) {
  const Pages pages = makePages({25, 25, 25}, 9);
  std::vector<Series> all;
  for (const auto& page : pages) all.insert(all.end(), page.begin(), page.end());
  TempFolder db;
  writeUnevenPages(db, pages);
  const RunResult run = runRanks(3, {"-t", "0", "-f", db.prefix(), "-p", "3", "-n", "75", "-z", "30"}, db);
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<GlobalIndex> sample;
  std::vector<std::string> dists;
  for (const std::string& line : splitLines(db.read("Output_thresholdestimator1.txt"))) {
    sample.push_back(std::stoll(line.substr(0, line.find(' '))));
    dists.push_back(line.substr(line.find(' ') + 1));
  }
  ASSERT_EQ(sample.size(), 30u);
  // Rank 0 tells the seed it drew, once.
  EXPECT_EQ(splitLines(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.err.rfind("vintrel: no --seed given: this sample was drawn with --seed ", 0), 0u) << run.err;
  EXPECT_EQ(std::set<GlobalIndex>(sample.begin(), sample.end()).size(), 30u);
  for (std::size_t i = 0; i < sample.size(); ++i) {
    float best = std::numeric_limits<float>::infinity();
    for (const GlobalIndex j : sample) {
      if (j != sample[i]) {
        best = std::min(best, static_cast<float>(std::sqrt(squared(all[sample[i]], all[j]))));
      }
    }
    std::ostringstream want;
    want << best;
    EXPECT_EQ(dists[i], want.str()) << "series " << sample[i];
  }
  std::ostringstream threshold;
  threshold << "Threshold = " << dists.front();
  EXPECT_EQ(splitLines(run.out).back(), threshold.str());
}

// A fault on one rank's pages ends the whole job at once with the line and
// status of one process meeting it, whichever rank meets it.
TEST(MpiRun, FaultOfOneRankEndsTheJobWithItsLine) {
  const Pages pages = makePages({12, 12, 12, 12}, 5);
  using Spoil = std::function<void(const TempFolder&)>;
  const Spoil none = [](const TempFolder&) {};
  struct Case {
    std::string what;
    int ranks;
    std::vector<std::string> args;  // after -f <db> -p 4
    Spoil spoil;
  };
  const std::vector<std::vector<std::string>> runTypes = {
      {"-t", "0", "-n", "40", "-z", "8", "--seed", "1"}, {"-t", "1", "-r", "1"}, {"-t", "2"}};
  std::vector<Case> cases;
  for (const auto& t : runTypes) {
    const std::string tt = " (-t " + t[1] + ")";
    auto with = [&t](std::vector<std::string> extra) {
      extra.insert(extra.begin(), t.begin(), t.end());
      return extra;
    };
    cases.push_back({"a missing page on the last rank" + tt, 3, with({"-p", "5"}), none});
    cases.push_back({"a short line on the last rank" + tt, 3, with({}), [](const TempFolder& db) {
                       db.write("TS3.txt", db.read("TS3.txt") + "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n");
                     }});
    cases.push_back({"a page of another width on a later rank" + tt, 2, with({}),
                     [](const TempFolder& db) { db.write("TS2.txt", "1 2 3\n4 5 6\n"); }});
    cases.push_back({"a rejected command line" + tt, 3, with({"--max-memory", "0"}), none});
  }
  cases.push_back({"-n beyond the database", 3, {"-t", "0", "-n", "60", "-z", "5", "--seed", "1"}, none});
  cases.push_back({"an index beyond the database", 5, {"-t", "2"}, [](const TempFolder& db) {
                     db.write("Output_indsNND.txt", "3\n48\n");
                   }});
  cases.push_back({"no index file", 3, {"-t", "2"}, [](const TempFolder& db) {
                     std::filesystem::remove(db.path() / "Output_indsNND.txt");
                   }});
  for (const Case& c : cases) {
    const auto prepare = [&](const TempFolder& db) {
      writeUnevenPages(db, pages);
      db.write("Output_indsNND.txt", "5\n");
      for (const char* report :
           {"Output_discorddetector.txt", "Output_memory.txt", "Output_discords.txt", "Output_discordinds_dists.txt",
            "Output_thresholdestimator.txt", "Output_thresholdestimator1.txt", "Output_indsNND_out.txt"}) {
        db.write(report, "earlier\n");
      }
      c.spoil(db);
    };
    const auto argsFor = [&](const TempFolder& db) {
      std::vector<std::string> args = {"-f", db.prefix(), "-p", "4"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      return args;
    };
    TempFolder plain;
    prepare(plain);
    const RunResult one = runVintrel(argsFor(plain), plain);
    ASSERT_NE(one.status, 0) << c.what;
    TempFolder db;
    prepare(db);
    const RunResult many = runRanks(c.ranks, argsFor(db), db);
    std::string line = one.err;
    for (std::string::size_type at; (at = line.find(plain.prefix())) != std::string::npos;) {
      line.replace(at, plain.prefix().size(), db.prefix());
    }
    EXPECT_EQ(many.status, one.status) << c.what;
    EXPECT_EQ(many.err, line) << c.what;
    // The previous reports stay, and no temporary is left.
    for (const auto& [name, content] : many.files) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << c.what << ": " << name;
      if (name.rfind("Output_", 0) == 0 && name != "Output_indsNND.txt") {
        EXPECT_EQ(content, "earlier\n") << c.what << ": " << name;
      }
    }
  }
}

// Each rank's memory fits --max-memory, the gathered one does not: told once,
// by rank 0, and every rank ends with status 1.
TEST(MpiRun, GatheredMemoryAboveTheBoundIsToldOnce) {
  // Two pages of 9000 distinct series (72 bytes each as candidates): 633 KiB
  // a rank, 1.2 MiB together, at a range that keeps them all.
  TempFolder db;
  for (int k = 0; k < 2; ++k) {
    std::string text;
    for (int i = 0; i < 9000; ++i) {
      for (std::size_t j = 0; j < kWidth; ++j) text += std::to_string(k * 9000 + i) + (j + 1 < kWidth ? " " : "\n");
    }
    db.write("TS" + std::to_string(k) + ".txt", text);
  }
  const RunResult run = runRanks(2, {"-t", "1", "-f", db.prefix(), "-p", "2", "-r", "0.5", "--max-memory", "1"}, db);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "vintrel: the candidate memories of the 2 ranks hold 18000 series (1.2 MiB), above --max-memory 1 MiB: "
            "-r 0.5 is too small; estimate one with -t 0\n");
}

// The blocks of windows of a recording are not divided among ranks: window
// mode runs on one rank, as vintrel or vintrel-mpi -np 1.
TEST(MpiRun, WindowModeRunsOnOneRank) {
  TempFolder db;
  std::string recording;
  for (int i = 0; i < 200; ++i) recording += std::to_string((i * 37) % 23) + "\n";
  db.write("TS0.txt", recording);
  const std::vector<std::string> args = {"-t", "1", "-f", db.prefix(), "-p", "1", "-r", "2", "--window", "16"};
  const RunResult one = runVintrel(args, db);
  ASSERT_EQ(one.status, 0) << one.err;
  const RunResult single = runRanks(1, args, db);
  EXPECT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(masked(single.out), masked(one.out));
  const RunResult many = runRanks(3, args, db);
  EXPECT_EQ(many.status, 2);
  EXPECT_EQ(many.err,
            "vintrel: window mode (--window) runs on one rank: start vintrel-mpi with -np 1, or run vintrel\n");
  EXPECT_EQ(many.out, "");
}

// The text without its "End memmory size = " lines: the memory after each
// pass of a round depends on the shares.
std::string withoutMemorySizes(const std::string& text) {
  std::string kept;
  for (const std::string& line : splitLines(text)) {
    if (line.rfind("End memmory size = ", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// Pages of `sizes` distinct random walks, so that a tiny range keeps every
// series as a candidate.
void writeWalkPages(const TempFolder& db, const std::vector<std::size_t>& sizes, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> step(0.0f, 1.0f);
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    std::string text;
    for (std::size_t i = 0; i < sizes[k]; ++i) {
      float v = 0;
      for (std::size_t j = 0; j < kWidth; ++j) {
        v += step(gen);
        std::ostringstream x;
        x << std::round(v * 1000.0f) / 1000.0f;
        text += x.str() + (j + 1 < kWidth ? " " : "\n");
      }
    }
    db.write("TS" + std::to_string(k) + ".txt", text);
  }
}

// --top over ranks: every round's range and count, the discords and the
// reports of one process, the memory sizes after each pass aside; also with
// rounds cut by --max-memory on one rank's share (with 1 MiB, 14,563
// candidates of 16 values) and by the gathered memory.
TEST(MpiRun, TopGivesTheRoundsAndReportsOfOneProcess) {
  struct Case {
    std::string what;
    std::vector<std::size_t> sizes;  // walk pages; none: the uneven pages of kSizes
    std::vector<std::string> args;   // after -f <db> -p <pages>
    bool cut;                        // a round is cut by the bound
  };
  const std::vector<Case> cases = {
      {"from the sample", {}, {"--top", "3", "--seed", "4"}, false},
      {"from the sample, more than the series", {}, {"--top", "100", "--seed", "4"}, false},
      {"from a hint above the top", {}, {"--top", "5", "-r", "40", "--seed", "2"}, false},
      {"from a hint below the top", {}, {"--top", "2", "-r", "1", "--seed", "2"}, false},
      {"cut on the share of the rank of the second page",
       {100, 16000, 300},
       {"--top", "3", "-r", "0.0001", "--max-memory", "1", "--seed", "3"},
       true},
      {"cut by the gathered memory",
       {9000, 9000},
       {"--top", "2", "-r", "0.0001", "--max-memory", "1", "--seed", "1"},
       true},
  };
  const Pages uneven = makePages(kSizes, 7);
  for (const Case& c : cases) {
    const auto prepare = [&](const TempFolder& db) {
      if (c.sizes.empty()) {
        writeUnevenPages(db, uneven);
      } else {
        writeWalkPages(db, c.sizes, 17);
      }
    };
    const std::string p = std::to_string(c.sizes.empty() ? kSizes.size() : c.sizes.size());
    TempFolder single;
    prepare(single);
    std::vector<std::string> args = {"-t", "1", "-f", single.prefix(), "-p", p};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult one = runVintrel(args, single);
    ASSERT_EQ(one.status, 0) << c.what << "\n" << one.err;
    EXPECT_EQ(one.out.find("the candidate memory passed --max-memory") != std::string::npos, c.cut) << c.what;
    for (const int ranks : kRanks) {
      TempFolder db;
      prepare(db);
      args[3] = db.prefix();
      const RunResult many = runRanks(ranks, args, db);
      const std::string what = c.what + ", -np " + std::to_string(ranks);
      ASSERT_EQ(many.status, 0) << what << "\n" << many.err;
      std::string hints = one.err;
      for (std::string::size_type at; (at = hints.find(single.prefix())) != std::string::npos;) {
        hints.replace(at, single.prefix().size(), db.prefix());
      }
      EXPECT_EQ(many.err, hints) << what;
      EXPECT_EQ(withoutMemorySizes(masked(many.out)), withoutMemorySizes(masked(one.out))) << what;
      for (const char* name : {"Output_discords.txt", "Output_discordinds_dists.txt", "Output_discorddetector.txt"}) {
        EXPECT_EQ(withoutMemorySizes(masked(many.files.at(name))), withoutMemorySizes(masked(one.files.at(name))))
            << what << ": " << name;
      }
    }
  }
}

// Without --seed rank 0's clock seeds the sample of every rank, and rank 0
// tells the seed once: one process with that seed gives the same rounds.
TEST(MpiRun, UnseededTopIsOneSampleOverAllRanks) {
  const Pages pages = makePages(kSizes, 7);
  const std::string p = std::to_string(kSizes.size());
  TempFolder db;
  writeUnevenPages(db, pages);
  const RunResult many = runRanks(3, {"-t", "1", "-f", db.prefix(), "-p", p, "--top", "3"}, db);
  ASSERT_EQ(many.status, 0) << many.err;
  const std::string told = "vintrel: no --seed given: this sample was drawn with --seed ";
  ASSERT_EQ(splitLines(many.err).size(), 1u) << many.err;
  ASSERT_EQ(many.err.rfind(told, 0), 0u) << many.err;
  const std::string seed = splitLines(many.err)[0].substr(told.size());
  TempFolder single;
  writeUnevenPages(single, pages);
  const RunResult one = runVintrel({"-t", "1", "-f", single.prefix(), "-p", p, "--top", "3", "--seed", seed}, single);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(withoutMemorySizes(masked(many.out)), withoutMemorySizes(masked(one.out)));
  EXPECT_EQ(many.files.at("Output_discordinds_dists.txt"), one.files.at("Output_discordinds_dists.txt"));
}

}  // namespace
}  // namespace vintrel
