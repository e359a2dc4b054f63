// Runs that must stop cleanly: a report file on a full disk, and a run whose
// held series would pass --max-memory.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace vintrel {
namespace {

using testing::runVintrel;
using testing::TempFolder;

// `count` distinct series of `width` values, one per line.
std::string pageOf(int count, int width, int first = 0) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < width; ++j) {
      text += std::to_string((first + i) * 3 + j % 7);
      text += j + 1 < width ? " " : "\n";
    }
  }
  return text;
}

std::string indexList(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(i) + "\n";
  return text;
}

TEST(FullDisk, EveryReportFileOfEveryRunTypeFailsTheRun) {
  struct Case {
    std::vector<std::string> args;
    const char* report;
  };
  const std::vector<Case> cases = {
      {{"-t", "0", "-n", "4", "-z", "3"}, "Output_thresholdestimator.txt"},
      {{"-t", "0", "-n", "4", "-z", "3"}, "Output_thresholdestimator1.txt"},
      {{"-t", "2"}, "Output_indsNND_out.txt"},
      {{"-t", "1", "-r", "1"}, "Output_discorddetector.txt"},
      {{"-t", "1", "-r", "1"}, "Output_memory.txt"},
      {{"-t", "1", "-r", "1"}, "Output_discords.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    TempFolder db;
    db.write("TS0.txt", pageOf(4, 3));
    db.write("Output_indsNND.txt", "1\n2\n");
    std::filesystem::create_symlink("/dev/full", db.path() / c.report);
    std::vector<std::string> args = c.args;
    args.push_back("-f");
    args.push_back(db.prefix());
    const auto r = runVintrel(args, db);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vintrel: cannot write report file \"" + db.prefix() + c.report + "\": No space left on device\n");
  }
}

TEST(FullDisk, StandardOutputOnAFullDiskFailsTheRun) {
  TempFolder db;
  db.write("TS0.txt", pageOf(4, 3));
  const std::string errFile = (db.path() / "stderr.txt").string();
  std::string command = VINTREL_BINARY;
  command += " -t 1 -r 1 -f " + db.prefix() + " >/dev/full 2>" + errFile;
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(db.read("stderr.txt"), "vintrel: cannot write standard output\n");
}

TEST(MemoryBound, CandidateMemoryStopsDuringThePageThatPassesIt) {
  // -r 0 removes nothing, so every series joins; one element of width 1024
  // holds 4096 bytes of values and 8 of index, and 1 MiB holds 255 of them.
  TempFolder db;
  db.write("TS0.txt", pageOf(200, 1024));
  db.write("TS1.txt", pageOf(100, 1024, 200));
  const std::vector<std::string> args = {"-t", "1", "-r", "0", "-p", "2", "-f", db.prefix(), "--max-memory", "1"};
  const auto r = runVintrel(args, db);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vintrel: the candidate memory holds 256 series (1.0 MiB) during page 2 of 2, above --max-memory 1 MiB: "
            "-r 0 is too small; estimate one with -t 0\n");
  const auto lines = r.outLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "---Building MainMemory: page#2 of 2 .... len=100; width=1024");
  EXPECT_EQ(db.read("Output_memory.txt"), "200 99\n");

  // 255 elements fit.
  TempFolder fits;
  fits.write("TS0.txt", pageOf(255, 1024));
  const auto ok = runVintrel({"-t", "1", "-r", "0", "-f", fits.prefix(), "--max-memory", "1"}, fits);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.err, "vintrel: 255 discords: the console shows the first 10, all 255 are in " + fits.prefix() +
                        "Output_discordinds_dists.txt\n");
}

TEST(MemoryBound, SampleOfThresholdEstimation) {
  TempFolder db;
  db.write("TS0.txt", pageOf(300, 1024));
  // Known once the first series line gives the width, before the sample is read.
  const auto r = runVintrel({"-t", "0", "-n", "300", "-z", "300", "-f", db.prefix(), "--max-memory", "1"}, db);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vintrel: the sample of 300 series of width 1024 needs 1.2 MiB, above --max-memory 1 MiB: choose a "
            "smaller -z\n");
  EXPECT_EQ(r.out, "In build sample....\n---Extracting samples from page#1 of 1\n");

  // A sample whose indices alone pass the bound stops before any page is read.
  const auto big =
      runVintrel({"-t", "0", "-n", "1000000000", "-z", "50000", "-f", db.prefix(), "--max-memory", "1"}, db);
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err,
            "vintrel: the sample of 50000 series needs 1.3 MiB, above --max-memory 1 MiB: choose a smaller -z\n");
  EXPECT_EQ(big.out, "");

  const auto ok = runVintrel({"-t", "0", "-n", "300", "-z", "200", "-f", db.prefix(), "--max-memory", "1"}, db);
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(MemoryBound, ListedSeriesOfTheSearch) {
  TempFolder db;
  db.write("TS0.txt", pageOf(300, 1024));
  db.write("Output_indsNND.txt", indexList(300));
  const auto r = runVintrel({"-t", "2", "-f", db.prefix(), "--max-memory", "1"}, db);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vintrel: the 300 listed series of width 1024 need 1.2 MiB, above --max-memory 1 MiB: list fewer "
            "in \"" +
                db.prefix() + "Output_indsNND.txt\"\n");
  EXPECT_FALSE(db.exists("Output_indsNND_out.txt"));

  db.write("Output_indsNND.txt", indexList(60000));
  const auto big = runVintrel({"-t", "2", "-f", db.prefix(), "--max-memory", "1"}, db);
  EXPECT_EQ(big.status, 1);
  EXPECT_EQ(big.err, "vintrel: the 60000 listed series need 1.8 MiB, above --max-memory 1 MiB: list fewer in \"" +
                         db.prefix() + "Output_indsNND.txt\"\n");
  EXPECT_EQ(big.out, "");

  db.write("Output_indsNND.txt", indexList(200));
  const auto ok = runVintrel({"-t", "2", "-f", db.prefix(), "--max-memory", "1"}, db);
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(LineEnds, CarriageReturnsChangeNoResult) {
  const std::string lf = pageOf(6, 3);
  std::string mixed;
  bool cr = false;
  for (const char c : lf) {
    if (c == '\n' && (cr = !cr)) mixed += '\r';
    mixed += c;
  }
  ASSERT_NE(mixed, lf);
  std::string reports[2];
  for (int i = 0; i < 2; ++i) {
    TempFolder db;
    db.write("TS0.txt", i == 0 ? lf : mixed);
    const auto r = runVintrel({"-t", "1", "-r", "2", "-f", db.prefix()}, db);
    ASSERT_EQ(r.status, 0) << r.err;
    reports[i] = db.read("Output_discordinds_dists.txt") + db.read("Output_discords.txt");
  }
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_NE(reports[0], "");
}

}  // namespace
}  // namespace vintrel
