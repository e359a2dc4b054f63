// The files a run writes: its reports and figure replaced all together or not
// at all, what a killed run left removed by the next one, and no file the
// run reads that is also one it writes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using testing::folderFiles;
using testing::RunningVintrel;
using testing::runVintrel;
using testing::TempFolder;

// Page k of a database of `count` series of 8 values, distinct from series to
// series.
std::string pageOf(int k, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const int id = k * count + i;
    for (int j = 0; j < 8; ++j) {
      text += std::to_string((id * 37 + j * j * (id % 5 + 1)) % 41);
      text += j + 1 < 8 ? " " : "\n";
    }
  }
  return text;
}

void writeDatabase(const TempFolder& db, int pages, int count) {
  for (int k = 0; k < pages; ++k) db.write("TS" + std::to_string(k) + ".txt", pageOf(k, count));
}

// A recording of `n` samples as text, one a line.
std::string recordingText(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::to_string((i * 7919) % 23 + (i % 11) * 3) + "\n";
  return text;
}

// Sets or clears the immutable flag; false when the file system has none.
bool setImmutable(const fs::path& path, bool on) {
  const std::string command = std::string("chattr ") + (on ? "+i " : "-i ") + path.string() + " 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// A report that cannot be replaced: every previous report stays, none of the
// new run's is put in place.
TEST(Commit, AReportThatCannotBeReplacedLeavesEveryPreviousReport) {
  TempFolder db;
  writeDatabase(db, 4, 30);
  const std::vector<std::string> base = {"-t", "1", "-f", db.prefix(), "-p", "4"};
  auto args = base;
  args.insert(args.end(), {"-r", "3"});
  ASSERT_EQ(runVintrel(args, db).status, 0);
  const auto previous = folderFiles(db);
  const fs::path locked = db.path() / "Output_discordinds_dists.txt";
  if (!setImmutable(locked, true)) GTEST_SKIP() << "no immutable files here";
  args = base;
  args.insert(args.end(), {"-r", "6.44"});
  const auto r = runVintrel(args, db);
  setImmutable(locked, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vintrel: cannot replace report file \"" + locked.string() + "\": Operation not permitted\n");
  EXPECT_EQ(r.files, previous);
}

// The figure is committed with the reports: a report that cannot be replaced
// leaves the previous figure too.
TEST(Commit, TheFigureIsReplacedWithTheReportsOrNotAtAll) {
  TempFolder db;
  writeDatabase(db, 2, 30);
  db.write("p.svg", "previous figure\n");
  const std::vector<std::string> args = {"-t", "1",  "-f", db.prefix(), "-p",
                                         "2",  "-r", "3",  "--plot",    db.prefix() + "p.svg"};
  db.write("Output_memory.txt", "previous\n");
  const fs::path locked = db.path() / "Output_memory.txt";
  if (!setImmutable(locked, true)) GTEST_SKIP() << "no immutable files here";
  const auto previous = folderFiles(db);
  const auto failed = runVintrel(args, db);
  setImmutable(locked, false);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "vintrel: cannot replace report file \"" + locked.string() + "\": Operation not permitted\n");
  EXPECT_EQ(failed.files, previous);

  const auto r = runVintrel(args, db);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.files.at("p.svg").compare(0, 5, "<?xml"), 0);
  EXPECT_EQ(r.files.count("p.svg.tmp") + r.files.count("p.svg.old.tmp"), 0u);
}

// Killed outright during a run of one type, the next run of another type
// removes what it left.
TEST(Commit, TheNextRunRemovesTheTemporariesOfAKilledRunOfAnyType) {
  struct Case {
    std::vector<std::string> killed;
    std::string await;
    std::vector<std::string> next;
  };
  const std::vector<Case> cases = {
      {{"-t", "0", "-n", "400", "-z", "200", "--seed", "3"}, "---Extracting samples from page#2 of 4", {"-t", "1"}},
      {{"-t", "1"}, "---Building MainMemory: page#2 of 4", {"-t", "2"}},
      {{"-t", "2"}, "---Extracting samples from page#2 of 4", {"-t", "0", "-n", "400", "-z", "20", "--seed", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killed[1] + " killed, then " + c.next[1]);
    TempFolder db;
    writeDatabase(db, 4, 100);
    db.write("Output_indsNND.txt", "1\n250\n");
    const std::vector<std::string> where = {"-f", db.prefix(), "-p", "4"};
    auto killed = c.killed;
    killed.insert(killed.end(), where.begin(), where.end());
    {
      RunningVintrel run(killed);
      ASSERT_TRUE(run.awaitLine(c.await));
      run.signal(SIGKILL);
      EXPECT_EQ(run.finishHeld(db).status, 128 + SIGKILL);
    }
    std::size_t left = 0;
    for (const auto& [name, content] : folderFiles(db)) left += name.ends_with(".tmp");
    EXPECT_GT(left, 0u);
    auto next = c.next;
    next.insert(next.end(), where.begin(), where.end());
    const auto r = runVintrel(next, db);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [name, content] : r.files) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
}

// A file the run reads that is, by whatever path, one it writes: refused
// before anything is written, and the file stays as it was.
TEST(RunFiles, AnInputThatIsAnOutputIsRefusedBeforeAnyWork) {
  TempFolder db;
  const std::string f = db.prefix();
  const std::string up = f + "../" + db.path().filename().string() + "/";
  const std::string recording = recordingText(300);
  db.write("rec.txt", recording);
  writeDatabase(db, 2, 20);
  db.write("Output_indsNND.txt", "1\n5\n");
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string plant;    // a file put at this name first: the recording, or a link
    std::string message;  // the error line
    int status;
  };
  const std::vector<std::string> window = {"-t", "1", "--window", "20", "--top", "2", "-f", f, "--recording"};
  const auto windowOn = [&](const std::string& path) {
    auto args = window;
    args.push_back(path);
    return args;
  };
  const std::string tail = ": name another file\n";
  const std::vector<Case> cases = {
      {"the lock file", windowOn(f + ".vintrel.lock"), ".vintrel.lock",
       "--recording \"" + f + ".vintrel.lock\" is the run's lock file \"" + f + ".vintrel.lock\"" + tail, 2},
      {"a report's temporary", windowOn(f + "Output_memory.txt.tmp"), "Output_memory.txt.tmp",
       "--recording \"" + f + "Output_memory.txt.tmp\" is the run's report file \"" + f + "Output_memory.txt\"" + tail,
       2},
      {"a report", windowOn(f + "Output_discords.txt"), "Output_discords.txt",
       "--recording \"" + f + "Output_discords.txt\" is the run's report file \"" + f + "Output_discords.txt\"" + tail,
       2},
      {"a report through ..", windowOn(up + "Output_discords.txt"), "Output_discords.txt",
       "--recording \"" + up + "Output_discords.txt\" is the run's report file \"" + f + "Output_discords.txt\"" + tail,
       2},
      {"a link to the lock file", windowOn(f + "link.txt"), "link.txt>.vintrel.lock",
       "--recording \"" + f + "link.txt\" is the run's lock file \"" + f + ".vintrel.lock\"" + tail, 2},
      {"a hard link to the lock file", windowOn(f + "hard.txt"), "hard.txt=.vintrel.lock",
       "--recording \"" + f + "hard.txt\" is the run's lock file \"" + f + ".vintrel.lock\"" + tail, 2},
      {"the figure's temporary",
       [&] {
         auto args = windowOn(f + "fig.svg.tmp");
         args.insert(args.end(), {"--plot", f + "fig.svg"});
         return args;
       }(),
       "fig.svg.tmp", "--recording \"" + f + "fig.svg.tmp\" is the run's plot file \"" + f + "fig.svg\"" + tail, 2},
      {"a page linked to the lock file",
       {"-t", "1", "-r", "3", "-f", f, "-p", "3"},
       "TS2.txt>.vintrel.lock",
       "page file \"" + f + "TS2.txt\" is the run's lock file \"" + f + ".vintrel.lock\": make it a file of its own\n",
       1},
      {"the index file linked to the result",
       {"-t", "2", "-f", f, "-p", "2"},
       "Output_indsNND_out.txt=Output_indsNND.txt",
       "index file \"" + f + "Output_indsNND.txt\" is the run's report file \"" + f +
           "Output_indsNND_out.txt\": make it a file of its own\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lock file holds the recording, as in the case that lost it.
    db.write(".vintrel.lock", recording);
    const std::string::size_type link = c.plant.find_first_of(">=");
    const fs::path planted = db.path() / c.plant.substr(0, link);
    if (link == std::string::npos) {
      db.write(c.plant, recording);
    } else if (c.plant[link] == '>') {
      fs::create_symlink(db.path() / c.plant.substr(link + 1), planted);
    } else {
      fs::create_hard_link(db.path() / c.plant.substr(link + 1), planted);
    }
    const auto before = folderFiles(db);
    const std::string lockBefore = db.read(".vintrel.lock");
    const auto r = runVintrel(c.args, db);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vintrel: " + c.message);
    EXPECT_EQ(r.files, before);
    EXPECT_EQ(db.read(".vintrel.lock"), lockBefore);
    fs::remove(planted);
  }
}

}  // namespace
}  // namespace vintrel
