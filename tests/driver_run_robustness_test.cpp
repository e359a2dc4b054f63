// Runs that must stop cleanly: a full disk, and a run whose held series
// would pass --max-memory. A failed run replaces no report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// A tmpfs of a few pages mounted over a fresh folder for the test's life
// (mounting needs root).
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::filesystem::path& at) : at_(at) {
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0) {
      mounted_ = true;
    } else {
      reason_ = std::strerror(errno);
    }
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  // Writes a file of filler until the file system is full.
  void fill() const {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(FullDisk, EveryRunTypeFailsOnAFullFileSystemAndKeepsThePreviousReports) {
  struct Case {
    std::vector<std::string> args;
    const char* firstWritten;  // the report whose write meets the full disk
  };
  const std::vector<Case> cases = {
      {{"-t", "0", "-n", "4", "-z", "3", "--seed", "1"}, "Output_thresholdestimator1.txt"},
      {{"-t", "1", "-r", "1"}, "Output_memory.txt"},
      {{"-t", "2"}, "Output_indsNND_out.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TempFolder db;
    const SmallTmpfs fs(db.path());
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << fs.reason();
    db.write("TS0.txt", pageOf(4, 3));
    db.write("Output_indsNND.txt", "1\n2\n");
    std::vector<std::string> args = c.args;
    args.push_back("-f");
    args.push_back(db.prefix());
    const auto before = runVintrel(args, db);
    ASSERT_EQ(before.status, 0) << before.err;
    fs.fill();
    auto previous = testing::folderFiles(db);
    const auto r = runVintrel(args, db);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vintrel: cannot write report file \"" + db.prefix() + c.firstWritten + "\": No space left on device\n");
    EXPECT_EQ(r.files, previous);
  }
}

TEST(FullDisk, StandardOutputOnAFullDiskFailsTheRunAndReplacesNoReport) {
  TempFolder db;
  db.write("TS0.txt", pageOf(4, 3));
  db.write("Output_discords.txt", "earlier\n");
  const std::string errFile = (db.path() / "stderr.txt").string();
  std::string command = VINTREL_BINARY;
  command += " -t 1 -r 1 -f " + db.prefix() + " >/dev/full 2>" + errFile;
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(db.read("stderr.txt"), "vintrel: cannot write standard output\n");
  const auto files = testing::folderFiles(db);
  EXPECT_EQ(files.size(), 3u);  // the page, the report of before and stderr.txt
  EXPECT_EQ(db.read("Output_discords.txt"), "earlier\n");
}

TEST(FullDisk, PlotOnAFullDiskFailsTheRunAndReplacesNoReport) {
  TempFolder db;
  db.write("TS0.txt", pageOf(4, 3));
  db.write("Output_discords.txt", "earlier\n");
  const auto r = runVintrel({"-t", "1", "-r", "1", "-f", db.prefix(), "--plot", "/dev/full"}, db);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vintrel: cannot write plot file \"/dev/full\": No space left on device\n");
  EXPECT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files.at("Output_discords.txt"), "earlier\n");
}

// A figure that does not fit the disk: the previous one stays whole, and no
// temporary is left.
TEST(FullDisk, AFigureThatDoesNotFitLeavesThePreviousOne) {
  TempFolder db;
  TempFolder plots;
  const SmallTmpfs fs(plots.path());
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << fs.reason();
  std::string page;
  for (int i = 0; i < 40; ++i) page += pageOf(1, 300, i * 7 % 13 + i);
  db.write("TS0.txt", page);
  const std::string previous(100000, 'p');
  plots.write("p.svg", previous);
  fs.fill();
  const std::string path = plots.prefix() + "p.svg";
  const auto r = runVintrel({"-t", "1", "--top", "10", "--seed", "2", "-f", db.prefix(), "--plot", path}, db);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vintrel: cannot write plot file \"" + path + "\": No space left on device\n");
  EXPECT_EQ(r.files.size(), 1u);  // the page
  const auto left = testing::folderFiles(plots);
  EXPECT_EQ(left.size(), 2u);  // the figure and the filler
  EXPECT_EQ(plots.read("p.svg"), previous);
}

// A stack limit far beyond what can be mapped for a thread's stack: no
// thread can start, and the run goes on on one thread, saying so.
TEST(Threads, ARunWhoseThreadsCannotStartRunsOnOneThread) {
  TempFolder db;
  db.write("TS0.txt", pageOf(8, 3));
  const auto alone = runVintrel({"-t", "1", "-r", "1", "-f", db.prefix(), "--threads", "1"}, db);
  ASSERT_EQ(alone.status, 0) << alone.err;
  TempFolder run;
  run.write("TS0.txt", pageOf(8, 3));
  const std::string errFile = (run.path() / "stderr.txt").string();
  const std::string outFile = (run.path() / "stdout.txt").string();
  std::string command = "ulimit -s 200000000 && " + std::string(VINTREL_BINARY);
  command += " -t 1 -r 1 -f " + run.prefix() + " --threads 4 >" + outFile + " 2>" + errFile;
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  EXPECT_EQ(run.read("stderr.txt"),
            "vintrel: cannot start 4 threads: Resource temporarily unavailable; running on one thread\n");
  EXPECT_EQ(run.read("Output_discordinds_dists.txt"), alone.files.at("Output_discordinds_dists.txt"));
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
  // A failed run replaces no report and leaves no temporary.
  EXPECT_EQ(r.files.size(), 2u);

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

// Distances above the float range are finite and printed as such, never as
// inf, which stands for "no other series".
TEST(LargeValues, DistancesAboveTheFloatRangeAreNotInf) {
  TempFolder db;
  // Distances 6e38 (2 x 3e38 over four values) and 1.2e39.
  db.write("TS0.txt", "3e38 3e38 3e38 3e38\n-3e38 -3e38 -3e38 -3e38\n1 2 3 4\n");
  db.write("Output_indsNND.txt", "0\n1\n");
  const auto discords = runVintrel({"-t", "1", "-r", "1", "-f", db.prefix()}, db);
  ASSERT_EQ(discords.status, 0) << discords.err;
  EXPECT_EQ(discords.files.at("Output_discordinds_dists.txt"), "0\t6e+38\t2\n1\t6e+38\t2\n2\t6e+38\t0\n");
  EXPECT_NE(discords.out.find("Id:0\nNNdist=6e+38\nNNbr = 2\n"), std::string::npos);
  const auto listed = runVintrel({"-t", "2", "-f", db.prefix()}, db);
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto lines = testing::splitLines(listed.files.at("Output_indsNND_out.txt"));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"0\t6e+38\t2", "1\t6e+38\t2"}));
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
