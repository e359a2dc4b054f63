// What a run leaves behind when it is interrupted or meets another run on
// its folder: the previous reports stay byte for byte, no temporary is left,
// and a second run on a folder in use is refused (or waits, with --wait 1).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/pages.h"
#include "support/window_reference.h"

namespace vintrel {
namespace {

using testing::folderFiles;
using testing::RunningVintrel;
using testing::runProgram;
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

// `args` as one line of a shell command, each quoted.
std::string shellLine(const std::vector<std::string>& args) {
  std::string line = VINTREL_BINARY;
  for (const std::string& a : args) line += " '" + a + "'";
  return line;
}

// A signal the caller set to be ignored (nohup, trap '' HUP) stays ignored:
// the run goes on, and the signals left to it still interrupt it.
TEST(Interrupt, ASignalTheCallerIgnoresStaysIgnored) {
  for (const std::string how : {"trap '' HUP; exec ", "exec nohup "}) {
    SCOPED_TRACE(how);
    TempFolder db;
    writeDatabase(db, 200);
    const auto args = withFolder(kDiscords, db);
    const auto first = runVintrel(args, db);
    ASSERT_EQ(first.status, 0) << first.err;
    const auto previous = folderFiles(db);
    RunningVintrel run("/bin/sh", {"-c", how + shellLine(args)});
    ASSERT_TRUE(run.awaitLine("---Building MainMemory: page#2 of 8"));
    run.signal(SIGHUP);
    ASSERT_TRUE(run.awaitLine("---(Phase2) Checking page#2 of 8"));
    run.signal(SIGTERM);
    const auto r = run.finishHeld(db);
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "vintrel: interrupted by SIGTERM: no report was replaced\n");
    EXPECT_EQ(r.files, previous);
  }
}

// A page replaced between the passes: the run is held after its first pass
// (at its next console line but one, before the second pass reads a page),
// the page is rewritten, and the second pass must stop naming it when it
// reads the page again or finds its size or time changed.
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
      if (c.keepTime && pass.args[1] == "1") {
        // -t 1 kept the first pass's values of the page and does not read it
        // again: its size and time are what the first pass saw, and the run
        // gives the answer of the database as the first pass read it.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const char* report : {"Output_discordinds_dists.txt", "Output_discords.txt", "Output_memory.txt"})
          EXPECT_EQ(r.files.at(report), previous.at(report)) << report;
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "vintrel: " + db.prefix() + "TS1.txt: changed during the run (" + c.how + ")\n");
      EXPECT_EQ(r.files, previous);
    }
  }
}

// Window mode reads its recording (a --recording file, or the pages) only
// when it is a regular file: a FIFO stops the run at once, where opening it
// would wait for a writer for ever. The timeout turns such a wait into a
// failure.
TEST(RecordingFifo, AFifoRecordingOrPageStopsTheRunAtOnce) {
  struct Case {
    const char* fifo;
    std::vector<std::string> args;
    std::string err;  // <db> for the folder
  };
  const std::vector<Case> cases = {
      {"rec.txt", {"--recording", "<db>rec.txt"}, "cannot read recording \"<db>rec.txt\""},
      {"rec.npy", {"--recording", "<db>rec.npy"}, "cannot read recording \"<db>rec.npy\""},
      {"TS1.txt", {"-p", "2"}, "cannot read page file \"<db>TS1.txt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fifo);
    TempFolder db;
    db.write("TS0.txt", "1 2 3 4 5 6 7 8\n");
    ASSERT_EQ(::mkfifo((db.path() / c.fifo).c_str(), 0644), 0);
    std::vector<std::string> argv = {"timeout",  "60", VINTREL_BINARY, "-t",       "1", "-r", "1",
                                     "--window", "4",  "-f",           db.prefix()};
    for (std::string a : c.args) {
      if (a.starts_with("<db>")) a = db.prefix() + a.substr(4);
      argv.push_back(a);
    }
    const auto r = runProgram(argv, db);
    std::string err = c.err;
    err.replace(err.find("<db>"), 4, db.prefix());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vintrel: " + err + ": a FIFO, not a regular file\n");
    EXPECT_EQ(r.out, "");
  }
}

// A recording replaced between the passes of window mode, as a page is in
// PageChange: the second pass stops naming it, the previous reports stay.
TEST(RecordingChange, ARecordingChangedBetweenThePassesStopsTheRun) {
  std::string walk;
  for (const double v : testing::randomWalk(200, 4)) walk += std::to_string(v) + "\n";
  const std::string npy = testing::npyOfDoubles(testing::randomWalk(200, 4));
  std::string npyRewritten = npy;
  npyRewritten[npy.size() - 3] ^= 0x01;  // a value changed, the size kept
  struct Case {
    const char* what;
    const char* file;
    std::string before, after;
    bool recording;  // --recording, else the pages TS0.txt and TS1.txt
    std::string how;
  };
  const std::vector<Case> cases = {
      {"text recording, longer", "rec.txt", walk, walk + "1.5\n", true,
       std::to_string(walk.size()) + " bytes in the first pass, now " + std::to_string(walk.size() + 4)},
      {".npy recording, same size", "rec.npy", npy, npyRewritten, true, "modified since the first pass"},
      {"page of the recording, shorter", "TS1.txt", walk, walk.substr(0, walk.size() - 9), false,
       std::to_string(walk.size()) + " bytes in the first pass, now " + std::to_string(walk.size() - 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder db;
    db.write("TS0.txt", walk);
    db.write(c.file, c.before);
    std::vector<std::string> args = {"-t", "1", "-r", "1", "--window", "16", "-f", db.prefix()};
    if (c.recording) {
      args.push_back("--recording");
      args.push_back(db.prefix() + c.file);
    } else {
      args.push_back("-p");
      args.push_back("2");
    }
    const auto first = runVintrel(args, db);
    ASSERT_EQ(first.status, 0) << first.err;
    auto previous = folderFiles(db);
    previous[c.file] = c.after;

    // Held at "(Phase2) Finding the discords": the first pass has read the
    // recording to its end, the second has not opened it yet.
    RunningVintrel run(args);
    ASSERT_TRUE(run.awaitLine("(BuildMemory)Time spent"));
    const auto path = db.path() / c.file;
    const auto time = std::filesystem::last_write_time(path);
    db.write(c.file, c.after);
    std::filesystem::last_write_time(path, time + std::chrono::seconds(1));
    const auto r = run.finish(db);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vintrel: " + db.prefix() + c.file + ": changed during the run (" + c.how + ")\n");
    EXPECT_EQ(r.files, previous);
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

// Standard output or error closed by the caller: the console lines and the
// hints go nowhere, not into the lock file, which holds the process id alone.
TEST(FolderLock, ClosedStandardStreamsAreNotTheLockFile) {
  for (const std::string closed : {">&-", "2>&-", "<&- >&- 2>&-"}) {
    SCOPED_TRACE(closed);
    TempFolder db;
    writeDatabase(db, 50);
    // No --seed: the run's hint goes to standard error after the lock is taken.
    const std::vector<std::string> args = {"-t", "0", "-n", "400", "-z", "30", "-f", db.prefix(), "-p", "8"};
    const auto r = runProgram({"/bin/sh", "-c", "exec " + shellLine(args) + " " + closed}, db);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string lock = db.read(".vintrel.lock");
    EXPECT_FALSE(lock.empty());
    EXPECT_EQ(lock.find_first_not_of("0123456789"), lock.size() - 1) << lock;
    EXPECT_EQ(lock.back(), '\n');
    const auto again = runVintrel(args, db);
    EXPECT_EQ(again.status, 0) << again.err;
  }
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
