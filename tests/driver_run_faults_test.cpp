// What a run leaves behind when it is interrupted or meets another run on
// its folder: the previous reports stay byte for byte, no temporary is left,
// and a second run on a folder in use is refused (or waits, with --wait 1).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::folderFiles;
using testing::RunningVintrel;
using testing::RunResult;
using testing::runVintrel;
using testing::TempFolder;

constexpr int kPages = 8;

// Page k of a database of kPages pages of `count` random walks of 24 values,
// each a pseudo-random function of its global index.
std::string walkPage(int k, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::uint32_t state = static_cast<std::uint32_t>(k * count + i) * 2654435761u + 1;
    int value = 0;
    for (int j = 0; j < 24; ++j) {
      state = state * 1664525u + 1013904223u;
      value += static_cast<int>(state >> 29) - 3;
      text += std::to_string(value);
      text += j + 1 < 24 ? " " : "\n";
    }
  }
  return text;
}

void writeDatabase(const TempFolder& db, int count) {
  for (int k = 0; k < kPages; ++k) db.write("TS" + std::to_string(k) + ".txt", walkPage(k, count));
  db.write("Output_indsNND.txt", "3\n700\n1500\n");
}

std::vector<std::string> withFolder(std::vector<std::string> args, const TempFolder& db) {
  args.push_back("-f");
  args.push_back(db.prefix());
  args.push_back("-p");
  args.push_back(std::to_string(kPages));
  return args;
}

const std::vector<std::string> kDiscords = {"-t", "1", "-r", "20"};
const std::vector<std::string> kThreshold = {"-t", "0", "-n", "1600", "-z", "600", "--seed", "5"};
const std::vector<std::string> kListed = {"-t", "2"};

const std::vector<std::string>& kTimeLabels = testing::timeLabels();

// The files of a folder with the times masked.
std::map<std::string, std::string> masked(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (const auto& [name, content] : files) out[name] = testing::maskTimes(content, kTimeLabels);
  return out;
}

TEST(Interrupt, EveryPassOfEveryRunTypeLeavesThePreviousReports) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string await;     // the console line after which the run is signalled
    std::string passLine;  // the prefix of the last console line: the run was in that pass
  };
  const std::vector<Case> cases = {
      {"-t 1, first pass", kDiscords, "---Building MainMemory: page#2 of 8", "---Building MainMemory: page#"},
      {"-t 1, second pass", kDiscords, "---(Phase2) Checking page#2 of 8", "---(Phase2) Checking page#"},
      {"-t 0", kThreshold, "---Extracting samples from page#2 of 8", "---Extracting samples from page#"},
      {"-t 2, first pass", kListed, "---Extracting samples from page#2 of 8", "---Extracting samples from page#"},
      {"-t 2, second pass", kListed, "---(NNDists for sample) Checking page#2 of 8",
       "---(NNDists for sample) Checking page#"},
  };
  for (const Case& c : cases) {
    for (const int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(c.what) + (sig == SIGINT ? ", SIGINT" : ", SIGTERM"));
      TempFolder db;
      writeDatabase(db, 200);
      const auto args = withFolder(c.args, db);
      const auto first = runVintrel(args, db);
      ASSERT_EQ(first.status, 0) << first.err;
      const auto previous = folderFiles(db);

      RunningVintrel run(args);
      ASSERT_TRUE(run.awaitLine(c.await));  // the run is held at its next line but one
      run.signal(sig);
      const auto r = run.finishHeld(db);
      EXPECT_EQ(r.status, 128 + sig);
      EXPECT_EQ(r.err, std::string("vintrel: interrupted by ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                           ": no report was replaced\n");
      EXPECT_EQ(r.files, previous);  // byte for byte, and no temporary
      const auto lines = r.outLines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().compare(0, c.passLine.size(), c.passLine), 0) << lines.back();
    }
  }
}

// A page replaced between the passes: the run is held after its first pass
// (at its next console line but one, before the second pass reads a page),
// the page is rewritten, and the second pass must stop naming it.
TEST(PageChange, APageChangedBetweenThePassesStopsTheRun) {
  const std::string page1 = "7 8\n9 10\n11 12\n";  // 15 bytes, 3 series of 2
  struct Change {
    const char* what;
    std::string page;
    bool keepTime;  // the modification time set back to the first one
    std::string how;
  };
  const std::vector<Change> changes = {
      {"wider", "7 8 1\n9 10 1\n11 12 1\n", false, "15 bytes in the first pass, now 21"},
      {"narrower", "7\n9\n11\n", false, "15 bytes in the first pass, now 7"},
      {"more series", page1 + "13 14\n", false, "15 bytes in the first pass, now 21"},
      {"fewer series", "7 8\n9 10\n", false, "15 bytes in the first pass, now 9"},
      {"rewritten, same size", "7 8\n9 10\n11 13\n", false, "modified since the first pass"},
      {"fewer series, same size and time", "78 99\n1011 122\n", true,
       "3 series of 2 values in the first pass, now 2 of 2"},
  };
  struct Pass {
    std::vector<std::string> args;
    std::string firstPassEnd;
  };
  const std::vector<Pass> passes = {
      {{"-t", "1", "-r", "2", "-p", "3"}, "End memmory size = "},
      {{"-t", "2", "-p", "3"}, "sample DB.size="},
  };
  for (const Pass& pass : passes) {
    for (const Change& c : changes) {
      SCOPED_TRACE(pass.args[1] + ", " + c.what);
      TempFolder db;
      db.write("TS0.txt", "1 2\n3 4\n5 6\n");
      db.write("TS1.txt", page1);
      db.write("TS2.txt", "13 15\n");
      db.write("Output_indsNND.txt", "0\n4\n");
      auto args = pass.args;
      args.push_back("-f");
      args.push_back(db.prefix());
      const auto first = runVintrel(args, db);
      ASSERT_EQ(first.status, 0) << first.err;
      auto previous = folderFiles(db);
      previous["TS1.txt"] = c.page;

      RunningVintrel run(args);
      ASSERT_TRUE(run.awaitLine(pass.firstPassEnd));
      const auto path = db.path() / "TS1.txt";
      const auto time = std::filesystem::last_write_time(path);
      db.write("TS1.txt", c.page);
      if (c.keepTime)
        std::filesystem::last_write_time(path, time);
      else
        std::filesystem::last_write_time(path, time + std::chrono::seconds(1));
      const auto r = run.finish(db);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "vintrel: " + db.prefix() + "TS1.txt: changed during the run (" + c.how + ")\n");
      EXPECT_EQ(r.files, previous);
    }
  }
}

// A run of `args` on a database of `count` series a page in a folder of its
// own, to compare with.
RunResult aloneRun(const std::vector<std::string>& args, int count) {
  TempFolder alone;
  writeDatabase(alone, count);
  const auto r = runVintrel(withFolder(args, alone), alone);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// A discord run on `db` (written here), held at its first console lines:
// it holds the folder.
std::unique_ptr<RunningVintrel> heldDiscordRun(const TempFolder& db) {
  writeDatabase(db, 200);
  auto run = std::make_unique<RunningVintrel>(withFolder(kDiscords, db));
  EXPECT_TRUE(run->awaitLine("In build memory...."));
  return run;
}

// A run on a folder that another run holds: the second one stops at once,
// whatever its run type, and the first one's reports are those of a run on
// its own.
TEST(FolderLock, ASecondRunOnTheFolderIsRefusedAndTheFirstOneIsRight) {
  const auto reference = aloneRun(kDiscords, 200);
  TempFolder db;
  const auto first = heldDiscordRun(db);
  const std::string refusal =
      "vintrel: another vintrel run (pid " + std::to_string(first->pid()) + ") is using \"" + db.prefix() + "\"\n";
  for (const auto& args : {kDiscords, kThreshold, kListed}) {
    SCOPED_TRACE(args[1]);
    const auto second = runVintrel(withFolder(args, db), db);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, refusal);
  }
  const auto r = first->finish(db);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::maskTimes(r.out, kTimeLabels), testing::maskTimes(reference.out, kTimeLabels));
  EXPECT_EQ(masked(r.files), masked(reference.files));
}

TEST(FolderLock, WaitOneWaitsForTheOtherRunAndThenRuns) {
  const auto reference = aloneRun(kThreshold, 200);
  TempFolder db;
  const auto first = heldDiscordRun(db);
  auto args = withFolder(kThreshold, db);
  args.push_back("--wait");
  args.push_back("1");
  RunningVintrel second(args);
  const std::string waiting = "vintrel: waiting for another vintrel run (pid " + std::to_string(first->pid()) +
                              ") using \"" + db.prefix() + "\"";
  ASSERT_TRUE(second.awaitErrorLine(waiting));
  const auto a = first->finish(db);
  EXPECT_EQ(a.status, 0) << a.err;
  const auto b = second.finish(db);
  EXPECT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.err, waiting + "\n");
  EXPECT_EQ(testing::maskTimes(b.out, kTimeLabels), testing::maskTimes(reference.out, kTimeLabels));
  for (const char* name : {"Output_thresholdestimator.txt", "Output_thresholdestimator1.txt"}) {
    EXPECT_EQ(testing::maskTimes(b.files.at(name), kTimeLabels),
              testing::maskTimes(reference.files.at(name), kTimeLabels))
        << name;
  }
}

TEST(FolderLock, RunsOnOtherFoldersAreNotHeld) {
  TempFolder db;
  const auto first = heldDiscordRun(db);

  // Another directory, and another prefix in the same directory.
  TempFolder other;
  writeDatabase(other, 50);
  const auto elsewhere = runVintrel(withFolder(kDiscords, other), other);
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  EXPECT_EQ(elsewhere.err, "");
  for (int k = 0; k < kPages; ++k) db.write("x_TS" + std::to_string(k) + ".txt", walkPage(k, 50));
  const auto prefixed = runVintrel({"-t", "1", "-r", "20", "-f", db.prefix() + "x_", "-p", std::to_string(kPages)}, db);
  EXPECT_EQ(prefixed.status, 0) << prefixed.err;
  EXPECT_NE(prefixed.files.at("x_Output_discordinds_dists.txt"), "");

  const auto r = first->finish(db);
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(FolderLock, WaitTakesZeroOrOne) {
  TempFolder db;
  writeDatabase(db, 10);
  for (const char* value : {"2", "", "yes"}) {
    auto args = withFolder(kDiscords, db);
    args.push_back("--wait");
    args.push_back(value);
    const auto r = runVintrel(args, db);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("vintrel: --wait needs 0 or 1: got \"") + value + "\"\n");
    EXPECT_EQ(r.out, "");
  }
  auto args = withFolder(kDiscords, db);
  args.push_back("--wait");
  args.push_back("0");
  EXPECT_EQ(runVintrel(args, db).status, 0);
}

}  // namespace
}  // namespace vintrel
