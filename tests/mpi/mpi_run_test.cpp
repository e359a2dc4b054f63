// Black-box runs of vintrel-mpi under mpirun: the reports of every run type
// (and of --top and window mode) over 1, 2, 3 and 5 ranks against one vintrel
// process, the memory log of a run over ranks against a brute-force first
// pass of each share, the errors of one rank ending the whole job with that
// rank's line, and a signal ending the job, each leaving the previous reports
// and no temporary.
#include <gtest/gtest.h>
#include <signal.h>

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

#include "base/ranks.h"
#include "base/types.h"
#include "kernels/kernels.h"
#include "support/blackbox.h"
#include "support/pages.h"
#include "support/window_reference.h"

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

// `text` with every path into folder `from` made one into `to`.
std::string movedTo(std::string text, const TempFolder& from, const TempFolder& to) {
  const std::string a = from.path().string();
  const std::string b = to.path().string();
  for (std::string::size_type at = text.find(a); at != std::string::npos; at = text.find(a, at + b.size())) {
    text.replace(at, a.size(), b);
  }
  return text;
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
      EXPECT_EQ(many.err, movedTo(one.err, single, db)) << what;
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

// .npy pages over ranks give what text pages of the same values give over
// the same ranks, byte for byte.
TEST(MpiRun, NpyPagesGiveTheReportsOfTextPages) {
  const Pages pages = makePages(kSizes, 9);
  const std::string p = std::to_string(pages.size());
  const std::vector<std::vector<std::string>> runs = {
      {"-t", "0", "-n", "92", "-z", "40", "--seed", "5"},
      {"-t", "1", "-r", "0.5", "-d", "4"},
      {"-t", "1", "--top", "3", "--seed", "2"},
      {"-t", "2"},
  };
  for (const auto& run : runs) {
    for (const int ranks : {2, 3}) {
      TempFolder text, npy;
      writeUnevenPages(text, pages);
      for (std::size_t k = 0; k < pages.size(); ++k) {
        npy.write("TS" + std::to_string(k) + ".npy", testing::npyPage(pages[k], kWidth));
      }
      for (const TempFolder* db : {&text, &npy}) db->write("Output_indsNND.txt", "0\n91\n31\n45\n11\n57\n");
      std::string what = "-np " + std::to_string(ranks);
      for (const std::string& a : run) what += " " + a;
      std::vector<std::string> args = {"-f", text.prefix(), "-p", p};
      args.insert(args.end(), run.begin(), run.end());
      const RunResult fromText = runRanks(ranks, args, text);
      ASSERT_EQ(fromText.status, 0) << what << "\n" << fromText.err;
      args[1] = npy.prefix();
      const RunResult fromNpy = runRanks(ranks, args, npy);
      ASSERT_EQ(fromNpy.status, 0) << what << "\n" << fromNpy.err;
      EXPECT_EQ(masked(fromNpy.out), masked(movedTo(fromText.out, text, npy))) << what;
      EXPECT_EQ(fromNpy.err, movedTo(fromText.err, text, npy)) << what;
      for (const auto& [name, content] : fromText.files) {
        if (name.rfind("TS", 0) == 0) continue;
        ASSERT_EQ(fromNpy.files.count(name), 1u) << what << ": " << name;
        EXPECT_EQ(masked(fromNpy.files.at(name)), masked(content)) << what << ": " << name;
      }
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

// The run `argsFor` gives in a folder `prepare` filled, after a run before
// left every report holding "earlier": one process fails, and `ranks` ranks
// end with its status and its standard error (paths aside), leaving the
// earlier reports and no temporary.
void expectTheFaultOfOneProcess(const std::string& what, int ranks,
                                const std::function<void(const TempFolder&)>& prepare,
                                const std::function<std::vector<std::string>(const TempFolder&)>& argsFor) {
  const auto prepared = [&](const TempFolder& db) {
    for (const char* report :
         {"Output_discorddetector.txt", "Output_memory.txt", "Output_discords.txt", "Output_discordinds_dists.txt",
          "Output_thresholdestimator.txt", "Output_thresholdestimator1.txt", "Output_indsNND_out.txt"}) {
      db.write(report, "earlier\n");
    }
    prepare(db);
  };
  TempFolder plain;
  prepared(plain);
  const RunResult one = runVintrel(argsFor(plain), plain);
  ASSERT_NE(one.status, 0) << what;
  TempFolder db;
  prepared(db);
  const RunResult many = runRanks(ranks, argsFor(db), db);
  EXPECT_EQ(many.status, one.status) << what;
  EXPECT_EQ(many.err, movedTo(one.err, plain, db)) << what;
  for (const auto& [name, content] : many.files) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << what << ": " << name;
    if (name.rfind("Output_", 0) == 0 && name != "Output_indsNND.txt") {
      EXPECT_EQ(content, "earlier\n") << what << ": " << name;
    }
  }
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
    cases.push_back({"missing pages on two ranks" + tt, 3, with({"-p", "6"}),
                     [](const TempFolder& db) { std::filesystem::remove(db.path() / "TS2.txt"); }});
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
      c.spoil(db);
    };
    const auto argsFor = [&](const TempFolder& db) {
      std::vector<std::string> args = {"-f", db.prefix(), "-p", "4"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      return args;
    };
    expectTheFaultOfOneProcess(c.what, c.ranks, prepare, argsFor);
  }
}

// mpirun ends a job on SIGINT or SIGTERM by SIGTERM to every rank and SIGKILL
// to those left as soon as one has ended: rank 0 must have removed its report
// temporaries by then. The later ranks' pages keep the job busy (every series
// is a candidate at this range) while rank 0 waits for them.
TEST(MpiRun, SignalToTheJobReplacesNoReport) {
  TempFolder db;
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> value(0, 999);
  for (const int k : {0, 1, 2}) {
    std::string text;
    for (int i = 0; i < (k == 0 ? 10 : 40000); ++i) {
      for (std::size_t j = 0; j < kWidth; ++j) text += std::to_string(value(gen)) + (j + 1 < kWidth ? " " : "\n");
    }
    db.write("TS" + std::to_string(k) + ".txt", text);
  }
  for (const char* report :
       {"Output_discorddetector.txt", "Output_memory.txt", "Output_discords.txt", "Output_discordinds_dists.txt"}) {
    db.write(report, "earlier\n");
  }
  const auto previous = testing::folderFiles(db);
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    testing::RunningVintrel run(
        mpirun(), {"-q", "--allow-run-as-root", "--oversubscribe", "-np", "3", VINTREL_MPI_BINARY, "-t", "1", "-f",
                   db.prefix(), "-p", "3", "-r", "1", "--threads", "2"});
    ASSERT_TRUE(run.awaitLine("In build memory"));
    ASSERT_TRUE(db.exists("Output_memory.txt.tmp"));  // rank 0 holds its reports
    run.signal(sig);
    const RunResult r = run.finish(db);
    EXPECT_EQ(r.status, 1);  // mpirun's status for a job it ended
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, previous);  // byte for byte, and no temporary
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
      EXPECT_EQ(many.err, movedTo(one.err, single, db)) << what;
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

// Window mode over ranks. A recording as text, one value a line, in `pages`
// page files of about equal length.
void writeRecording(const TempFolder& db, const std::vector<double>& x, std::size_t pages) {
  for (std::size_t p = 0; p < pages; ++p) {
    std::string text;
    for (std::size_t i = x.size() * p / pages; i < x.size() * (p + 1) / pages; ++i) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.9g\n", x[i]);
      text += std::isnan(x[i]) ? std::string("nan\n") : std::string(buf);
    }
    db.write("TS" + std::to_string(p) + ".txt", text);
  }
}

std::vector<double> asFloats(std::vector<double> x) {
  for (double& v : x) v = static_cast<float>(v);
  return x;
}

// The text without the "End memmory size = " line after each first pass (the
// memory gathered from the ranks' shares).
std::string withoutFirstPassSizes(const std::string& text) {
  std::string kept;
  bool afterFirstPass = false;
  for (const std::string& line : splitLines(text)) {
    if (!(afterFirstPass && line.rfind("End memmory size = ", 0) == 0)) kept += line + "\n";
    afterFirstPass = line.rfind("(BuildMemory)Time spent: ", 0) == 0;
  }
  return kept;
}

// Every run type of window mode over ranks gives the reports and console
// lines of one process, the memory sizes that depend on the shares aside:
// recordings in pages and in an .npy file, windows at steps 1 and 3, shares
// that cut blocks (windows of 65,536 values, 128 a block), a text whose later
// ranks go on from the marks of rank 0's count (one every 16,384 values), and
// recordings of fewer windows than ranks.
TEST(MpiRun, WindowModeGivesTheReportsOfOneProcess) {
  std::vector<double> walk = asFloats(testing::randomWalk(1500, 21, 5));
  for (std::size_t i = 400; i < 404; ++i) walk[i] = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> shortWalk = asFloats(testing::randomWalk(18, 4));
  const std::vector<double> longWalk = asFloats(testing::randomWalk(65536 + 299, 8));
  // Long enough that the later ranks go on from the marks of rank 0's count.
  const std::vector<double> markedWalk = asFloats(testing::randomWalk(40000, 6));
  struct Case {
    std::string what;
    const std::vector<double>* x;
    bool npy;                       // the recording as --recording rec.npy, else in two pages
    std::vector<std::string> args;  // after -f <db> -p 2
    bool csv = false;               // the recording as --recording rec.csv, a header and a time column
  };
  const std::vector<Case> cases = {
      {"-t 1", &walk, false, {"-t", "1", "-r", "3.2", "--window", "16"}},
      {"-t 1, step 3, exclusion 20",
       &walk,
       false,
       {"-t", "1", "-r", "2.5", "--window", "16", "--step", "3", "--exclusion", "20", "-d", "4"}},
      {"--top from the sample", &walk, false, {"-t", "1", "--top", "4", "--seed", "2", "--window", "16"}},
      {"--top from a hint above the top",
       &walk,
       false,
       {"-t", "1", "--top", "3", "-r", "100", "--seed", "6", "--window", "20"}},
      {"-t 0", &walk, false, {"-t", "0", "-n", "1485", "-z", "200", "--seed", "3", "--window", "16"}},
      {"-t 2", &walk, false, {"-t", "2", "--window", "16", "--exclusion", "4"}},
      {"-t 1 of an .npy", &walk, true, {"-t", "1", "-r", "2", "--window", "24", "--znorm", "0"}},
      {"--top of an .npy", &walk, true, {"-t", "1", "--top", "3", "--seed", "5", "--window", "24"}},
      {"-t 0 of an .npy", &walk, true, {"-t", "0", "-n", "1000", "-z", "300", "--seed", "1", "--window", "24"}},
      {"-t 1, three windows", &shortWalk, false, {"-t", "1", "-r", "0.1", "--window", "16"}},
      {"--top, three windows", &shortWalk, false, {"-t", "1", "--top", "2", "--seed", "1", "--window", "16"}},
      {"--top, a text read on from marks",
       &markedWalk,
       false,
       {"-t", "1", "--top", "3", "-r", "3", "--seed", "3", "--window", "16"}},
      {"--top, blocks cut",
       &longWalk,
       true,
       {"-t", "1", "--top", "3", "--seed", "1", "--window", "65536", "--exclusion", "8"}},
      {"--top, a CSV column read on from marks",
       &markedWalk,
       false,
       {"-t", "1", "--top", "3", "-r", "3", "--seed", "3", "--window", "16", "--column", "value"},
       true},
  };
  for (const Case& c : cases) {
    const auto prepare = [&](const TempFolder& db) {
      if (c.npy) {
        db.write("rec.npy", testing::npyOfDoubles(*c.x));
      } else if (c.csv) {
        std::string text = "time,value\n";
        for (std::size_t i = 0; i < c.x->size(); ++i) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%zu, %.9g\n", i, (*c.x)[i]);
          text += buf;
        }
        db.write("rec.csv", text);
      } else {
        writeRecording(db, *c.x, 2);
      }
      // Listed windows on both sides of every share's edge.
      db.write("Output_indsNND.txt", "0\n1484\n742\n741\n495\n494\n990\n989\n297\n296\n900\n");
    };
    const auto argsFor = [&](const TempFolder& db) {
      std::vector<std::string> args = {"-f", db.prefix(), "-p", "2"};
      if (c.npy) args.insert(args.end(), {"--recording", (db.path() / "rec.npy").string()});
      if (c.csv) args.insert(args.end(), {"--recording", (db.path() / "rec.csv").string()});
      args.insert(args.end(), c.args.begin(), c.args.end());
      return args;
    };
    TempFolder single;
    prepare(single);
    const RunResult one = runVintrel(argsFor(single), single);
    ASSERT_EQ(one.status, 0) << c.what << "\n" << one.err;
    const bool top = std::find(c.args.begin(), c.args.end(), "--top") != c.args.end();
    const auto shared = [&](const std::string& text, int ranks) {
      if (ranks == 1) return masked(text);
      return top ? withoutMemorySizes(masked(text)) : withoutFirstPassSizes(masked(text));
    };
    for (const int ranks : kRanks) {
      TempFolder db;
      prepare(db);
      const RunResult many = runRanks(ranks, argsFor(db), db);
      const std::string what = c.what + ", -np " + std::to_string(ranks);
      ASSERT_EQ(many.status, 0) << what << "\n" << many.err;
      EXPECT_EQ(many.err, movedTo(one.err, single, db)) << what;
      EXPECT_EQ(shared(many.out, ranks), shared(one.out, ranks)) << what;
      ASSERT_EQ(many.files.size(), one.files.size()) << what;
      for (const auto& [name, content] : one.files) {
        if (name.rfind("Output_", 0) != 0 || name == "Output_indsNND.txt") continue;
        // One rank makes the blocks of one process; more cut them (see the
        // memory-log test below).
        if (name == "Output_memory.txt" && ranks > 1) continue;
        EXPECT_EQ(shared(many.files.at(name), ranks), shared(content, ranks)) << what << ": " << name;
      }
    }
  }
}

// A window's share, its first-pass memory as one rank after the other would
// make it: each window outside the zone of an element within r removes it,
// and joins when it removed none. Figures as the memory log writes them.
struct WindowShareMemory {
  std::vector<std::int64_t> ids;
  std::int64_t figure = 0;
};

WindowShareMemory firstPassOf(const testing::ReferenceWindows& w, std::int64_t first, std::int64_t last,
                              std::int64_t zone, double r2) {
  WindowShareMemory m;
  std::int64_t sum = 0;
  std::int64_t count = 0;
  for (std::size_t a = 0; a < w.ids.size(); ++a) {
    if (w.ids[a] < first || w.ids[a] >= last) continue;
    sum += static_cast<std::int64_t>(m.ids.size());
    ++count;
    bool removed = false;
    for (std::size_t e = 0; e < m.ids.size();) {
      const auto b = static_cast<std::size_t>(m.ids[e]);
      double d2 = 0;
      for (std::size_t j = 0; j < w.values[a].size(); ++j)
        d2 += (w.values[a][j] - w.values[b][j]) * (w.values[a][j] - w.values[b][j]);
      if (std::llabs(w.ids[a] - m.ids[e]) >= zone && d2 < r2) {
        m.ids.erase(m.ids.begin() + static_cast<std::ptrdiff_t>(e));
        removed = true;
      } else {
        ++e;
      }
    }
    if (!removed) m.ids.push_back(w.ids[a]);
  }
  m.figure = count == 0 ? 0 : sum / count;
  return m;
}

// The memory log of window mode over ranks, against a brute force: a line per
// share (one block each here) of the first pass over the share's windows
// alone, the gathered memory less the candidates within r of another share's
// outside their exclusion zones, and per share the candidates its windows
// have not removed. Integer values compared as they are, so every distance
// is exact.
TEST(MpiRun, WindowMemoryLogHoldsEachSharesFigures) {
  std::vector<double> x(900);
  std::mt19937 gen(12);
  double v = 0;
  for (double& s : x) s = v += static_cast<double>(static_cast<int>(gen() % 5) - 2);
  const std::int64_t L = 12;
  const std::int64_t E = 9;
  const double r = 9.5;  // r^2 = 90.25 lies between two integers
  // Windows are numbered from 0 with no gaps (no missing value): index = position.
  const testing::ReferenceWindows w = testing::referenceWindows(x, L, 1, false);
  const auto W = static_cast<std::int64_t>(w.ids.size());
  bool dropped = false;
  for (const int ranks : {2, 3, 5}) {
    const std::string what = "-np " + std::to_string(ranks);
    TempFolder db;
    writeRecording(db, x, 2);
    const RunResult run = runRanks(ranks,
                                   {"-t", "1", "-f", db.prefix(), "-p", "2", "-r", "9.5", "--window", "12", "--znorm",
                                    "0", "--exclusion", std::to_string(E)},
                                   db);
    ASSERT_EQ(run.status, 0) << what << "\n" << run.err;
    const std::vector<std::string> log = splitLines(run.files.at("Output_memory.txt"));
    ASSERT_EQ(log.size(), 2 * static_cast<std::size_t>(ranks)) << what;
    std::vector<std::int64_t> merged;
    std::vector<int> owner;
    std::vector<PageShare> shares;
    for (int k = 0; k < ranks; ++k) {
      shares.push_back(pageShareOf(W, k, ranks));
      const WindowShareMemory m = firstPassOf(w, shares.back().first, shares.back().last, E, r * r);
      EXPECT_EQ(log[static_cast<std::size_t>(k)], std::to_string(m.ids.size()) + " " + std::to_string(m.figure))
          << what << " share " << k;
      for (const std::int64_t id : m.ids) {
        merged.push_back(id);
        owner.push_back(k);
      }
    }
    const auto d2 = [&](std::int64_t a, std::int64_t b) {
      double s = 0;
      for (std::size_t j = 0; j < static_cast<std::size_t>(L); ++j) {
        const double d = w.values[static_cast<std::size_t>(a)][j] - w.values[static_cast<std::size_t>(b)][j];
        s += d * d;
      }
      return s;
    };
    if (2 * static_cast<std::int64_t>(merged.size()) <= W) {
      std::vector<std::int64_t> kept;
      for (std::size_t a = 0; a < merged.size(); ++a) {
        bool near = false;
        for (std::size_t b = 0; b < merged.size() && !near; ++b) {
          near = owner[a] != owner[b] && std::llabs(merged[a] - merged[b]) >= E && d2(merged[a], merged[b]) < r * r;
        }
        if (!near) kept.push_back(merged[a]);
      }
      dropped = dropped || kept.size() < merged.size();
      merged = kept;
    }
    const std::size_t at = lineIndexOf(run.out, "End memmory size = ");
    ASSERT_NE(at, SIZE_MAX);
    EXPECT_EQ(splitLines(run.out)[at], "End memmory size = " + std::to_string(merged.size())) << what;
    for (int k = 0; k < ranks; ++k) {
      std::size_t count = 0;
      for (const std::int64_t c : merged) {
        bool alive = true;
        for (std::int64_t s = shares[static_cast<std::size_t>(k)].first;
             s < shares[static_cast<std::size_t>(k)].last && alive; ++s) {
          alive = !(std::llabs(s - c) >= E && d2(s, c) < r * r);
        }
        count += alive ? 1 : 0;
      }
      const std::string line = log[static_cast<std::size_t>(ranks + k)];
      EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(count)) << what << " share " << k;
    }
  }
  EXPECT_TRUE(dropped) << "no run dropped candidates across ranks";
}

// A discord whose exclusion zone holds windows of two shares: its shifted
// copies on the other share, candidates there too, are no neighbours of it,
// in the cross-rank drop and in the second pass, so the ranks find the brute
// force's discords.
TEST(MpiRun, ADiscordWhoseZoneStraddlesAShareEdge) {
  // A sine with noise; one stretch across the middle window is a pulse.
  const std::int64_t L = 50;
  std::vector<double> x(2000);
  const std::vector<double> noise = testing::randomWalk(x.size() + 1, 9);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = std::sin(2 * 3.14159265358979 * static_cast<double>(i) / 50.0) + 0.05 * (noise[i + 1] - noise[i]);
  }
  const std::int64_t W = static_cast<std::int64_t>(x.size()) - L + 1;
  const PageShare half = pageShareOf(W, 0, 2);  // [0, 976)
  // The most unusual window starts 16 samples into the pulse: at the edge.
  for (std::int64_t i = half.last - 17; i < half.last + 8; ++i) x[static_cast<std::size_t>(i)] = 1.0;
  x = asFloats(x);
  const auto nn = testing::referenceNeighbours(testing::referenceWindows(x, L, 1, true), L);
  std::vector<double> d;
  for (const auto& e : nn) d.push_back(e.dist);
  std::sort(d.rbegin(), d.rend());
  // Between the 3rd and 4th largest distances: a few events, few candidates.
  std::ostringstream rText;
  rText.precision(9);
  rText << (d[2] + d[3]) / 2;
  const auto want = testing::referenceDiscords(nn, 1, L, (d[2] + d[3]) / 2, -1);
  ASSERT_FALSE(want.empty());
  // The first discord lies next to the edge: its closest trivial matches,
  // its own shifts by a sample or two, are the other share's.
  ASSERT_LE(std::llabs(want[0].id - half.last), 2) << want[0].id;
  for (const int ranks : {1, 2}) {
    TempFolder db;
    writeRecording(db, x, 1);
    const RunResult run =
        runRanks(ranks, {"-t", "1", "-f", db.prefix(), "-p", "1", "-r", rText.str(), "--window", "50"}, db);
    const std::string what = "-np " + std::to_string(ranks);
    ASSERT_EQ(run.status, 0) << what << "\n" << run.err;
    std::vector<std::string> rows = splitLines(run.files.at("Output_discordinds_dists.txt"));
    ASSERT_EQ(rows.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) {
      std::istringstream in(rows[k]);
      std::int64_t id = 0, nnId = 0;
      double dist = 0;
      in >> id >> dist >> nnId;
      EXPECT_EQ(id, want[k].id) << what << " rank " << k;
      EXPECT_NEAR(dist, want[k].dist, 2e-5 * want[k].dist) << what << " rank " << k;
      EXPECT_EQ(nnId, want[k].nn) << what << " rank " << k;
    }
    // The candidates the shares kept were few enough for the cross-rank drop
    // to run: its first-pass memory-log lines, one per share, add up to at
    // most half the windows.
    const std::vector<std::string> log = splitLines(run.files.at("Output_memory.txt"));
    ASSERT_EQ(log.size(), 2u * static_cast<std::size_t>(ranks));
    std::int64_t gathered = 0;
    for (int k = 0; k < ranks; ++k) gathered += std::stoll(log[static_cast<std::size_t>(k)]);
    EXPECT_LE(2 * gathered, W) << what;
  }
}

// A fault in one rank's part of the recording, or of data every rank holds,
// ends the job with the line and status of one process meeting it.
TEST(MpiRun, WindowFaultEndsTheJobWithTheLineOfOneProcess) {
  std::vector<double> x = asFloats(testing::randomWalk(600, 2));
  using Spoil = std::function<void(const TempFolder&)>;
  struct Case {
    std::string what;
    int ranks;
    std::vector<std::string> args;  // after -f <db> -p 2 --window 16
    Spoil spoil;
  };
  const auto npyWith = [&x](double value) {
    return [&x, value](const TempFolder& db) {
      std::vector<double> y = x;
      y.back() = value;
      db.write("rec.npy", testing::npyOfDoubles(y));
    };
  };
  const std::vector<Case> cases = {
      {"a bad value in the last share's page",
       3,
       {"-t", "1", "-r", "2"},
       [](const TempFolder& db) { db.write("TS1.txt", db.read("TS1.txt") + "1.5\n2..5\n3\n"); }},
      {"a missing page", 3, {"-t", "1", "--top", "2", "--seed", "1", "-p", "3"}, [](const TempFolder&) {}},
      {"an infinite value at the end of an .npy",
       3,
       {"-t", "1", "-r", "2", "--recording", "rec.npy"},
       npyWith(std::numeric_limits<double>::infinity())},
      {"a value beyond the float range in the last share, --znorm 0",
       3,
       {"-t", "1", "-r", "2", "--recording", "rec.npy", "--znorm", "0"},
       npyWith(1e39)},
      {"a missing --recording",
       3,
       {"-t", "0", "-n", "500", "-z", "50", "--recording", "none.npy"},
       [](const TempFolder&) {}},
      {"-n beyond the windows", 3, {"-t", "0", "-n", "600", "-z", "50", "--seed", "1"}, [](const TempFolder&) {}},
      {"a listed window beyond the recording",
       5,
       {"-t", "2"},
       [](const TempFolder& db) { db.write("Output_indsNND.txt", "3\n585\n"); }},
  };
  for (const Case& c : cases) {
    const auto prepare = [&](const TempFolder& db) {
      writeRecording(db, x, 2);
      db.write("Output_indsNND.txt", "5\n");
      c.spoil(db);
    };
    const auto argsFor = [&](const TempFolder& db) {
      std::vector<std::string> args = {"-f", db.prefix(), "-p", "2", "--window", "16"};
      for (const std::string& a : c.args) {
        args.push_back(a.find(".npy") != std::string::npos ? (db.path() / a).string() : a);
      }
      return args;
    };
    expectTheFaultOfOneProcess(c.what, c.ranks, prepare, argsFor);
  }
}

}  // namespace
}  // namespace vintrel
