// The live progress line: shown on standard error under a terminal, never on
// standard output, absent when standard error is a file, and --progress 0|1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/progress.h"
#include "support/blackbox.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using testing::maskTimes;
using testing::runVintrel;
using testing::TempFolder;

// Labels of the output lines that carry run times. Two runs never agree on those, so the tests
// mask them before comparing standard output.
const std::vector<std::string>& kTimeLabels = testing::timeLabels();

// Three pages of four series of five one-digit values: 40 bytes a page.
void writeDatabase(const TempFolder& db) {
  // A line is five digits, four blanks and a line end, 10 bytes, and the progress texts expected
  // below depend on it. The % 10 keeps each value to one digit; series 4, for instance, is 8 9 0 1
  // 2.
  for (int k = 0; k < 3; ++k) {
    std::ostringstream page;
    for (int i = 0; i < 4; ++i) {
      const int g = k * 4 + i;
      for (int j = 0; j < 5; ++j) page << (j ? " " : "") << (g * 7 + j * (g % 3)) % 10;
      page << "\n";
    }
    db.write("TS" + std::to_string(k) + ".txt", page.str());
  }
  // The index list that -t 2 reads; the other types run without needing it. Both indices lie
  // within the 12 series.
  db.write("Output_indsNND.txt", "1\n6\n");
}

struct PtyRun {
  // Stays -1 when the program could not be started or was ended by a signal, so a test expecting 0
  // fails then too.
  int status = -1;
  std::string terminal;  // all the terminal received: standard error
  std::string out;       // standard output, sent to a file
};

// Runs vintrel with standard error (and input) on a pseudo-terminal and
// standard output in a file, or on the terminal too when `sharedTerminal`.
PtyRun runUnderPty(const std::vector<std::string>& args, bool sharedTerminal = false) {
  PtyRun run;
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char outTemplate[] = "/tmp/vintrel-pty-out-XXXXXX";
  const int outFd = ::mkstemp(outTemplate);
  if (outFd < 0) {
    ADD_FAILURE() << "cannot create the output file";
    return run;
  }
  // argv below points into these strings, so all of them must be in place before the pointers are
  // taken, and the vector must not change until after the fork.
  std::vector<std::string> store{VINTREL_BINARY};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1;
  // In the child, forkpty has made the terminal its standard input, output and error. The argument
  // list was built beforehand, leaving the child only dup2, execv and _exit to call.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Moves standard output alone to the file; standard error stays on the terminal, which is what
    // the program looks at when it decides to draw the line.
    if (!sharedTerminal) ::dup2(outFd, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(outFd);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    ::unlink(outTemplate);
    return run;
  }
  char buf[4096];
  // The terminal is drained before waitpid: a child that filled its buffer would block on writing
  // while this process waited for it to end.
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      run.terminal.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  ::close(master);
  int status = 0;
  // The file is read only after this wait, when the child can write no more to it.
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  std::ifstream in(outTemplate, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  run.out = text.str();
  ::unlink(outTemplate);
  return run;
}

TEST(ProgressLine, ShownOnTheTerminalPerPhaseAndClearedAtTheEnd) {
  TempFolder db;
  writeDatabase(db);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> phases;
  };
  // The phases each type must show, in the order given. Type 0 makes a single sampling pass, while
  // types 1 and 2 make two passes over the pages.
  const std::vector<Case> cases = {
      {{"-t", "1", "-f", db.prefix(), "-r", "3", "-p", "3"}, {"Phase 1", "Phase 2"}},
      {{"-t", "0", "-f", db.prefix(), "-n", "12", "-z", "6", "-p", "3", "--seed", "1"}, {"Sample"}},
      {{"-t", "2", "-f", db.prefix(), "-p", "3"}, {"Sample", "Neighbours"}},
      // --top says which round its passes belong to; its sample, of a
      // database this small, reads every page.
      {{"-t", "1", "-f", db.prefix(), "-p", "3", "--top", "2", "--seed", "1"},
       {"Sample", "Round 1  Phase 1", "Round 1  Phase 2"}},
  };
  for (const auto& c : cases) {
    const PtyRun run = runUnderPty(c.args);
    EXPECT_EQ(run.status, 0);
    for (const auto& phase : c.phases) {
      // The first and the last page of each pass are always drawn, with the
      // total size of the three pages (3 x 4 lines of 10 bytes).
      const std::string first = "\r" + phase + "  page 1 of 3  40 B of 120 B  ";
      EXPECT_NE(run.terminal.find(first), std::string::npos) << phase << " in " << run.terminal;
      // The expected text stops before the rate and the time left, which depend on the machine.
      const std::string last = "\r" + phase + "  page 3 of 3  120 B of 120 B  ";
      EXPECT_NE(run.terminal.find(last), std::string::npos) << phase << " in " << run.terminal;
    }
    // "\x1b[K" erases to the end of the line. The first one ends the last drawing and the rest
    // wipes it, so nothing remains on the screen.
    EXPECT_TRUE(run.terminal.ends_with("\x1b[K\r\x1b[K")) << run.terminal;
    EXPECT_EQ(run.terminal.find('\n'), std::string::npos) << "the line is redrawn in place";
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    EXPECT_EQ(run.out.find("page 1 of 3"), std::string::npos);
  }
}

// .npy pages count their files' bytes: a header of 128 bytes and 4 x 5 floats.
TEST(ProgressLine, CountsTheBytesOfNpyPages) {
  TempFolder db;
  for (int k = 0; k < 3; ++k) {
    std::vector<testing::Series> rows;
    for (int i = 0; i < 4; ++i) {
      const int g = k * 4 + i;
      testing::Series s;
      for (int j = 0; j < 5; ++j) s.push_back(static_cast<float>((g * 7 + j * (g % 3)) % 10));
      rows.push_back(s);
    }
    // The values are those of the text pages. The size is 128 + 4 x 5 x 4 = 208 bytes a page and
    // 624 for three, so a count by values or by text length would not match.
    db.write("TS" + std::to_string(k) + ".npy", testing::npyPage(rows, 5));
  }
  const PtyRun run = runUnderPty({"-t", "1", "-f", db.prefix(), "-r", "3", "-p", "3"});
  EXPECT_EQ(run.status, 0);
  for (const char* phase : {"Phase 1", "Phase 2"}) {
    EXPECT_NE(run.terminal.find(std::string("\r") + phase + "  page 1 of 3  208 B of 624 B  "), std::string::npos)
        << phase << " in " << run.terminal;
    EXPECT_NE(run.terminal.find(std::string("\r") + phase + "  page 3 of 3  624 B of 624 B  "), std::string::npos)
        << phase << " in " << run.terminal;
  }
}

TEST(ProgressLine, StandardOutputIsTheSameWithOrWithoutTheLine) {
  TempFolder db;
  writeDatabase(db);
  const std::vector<std::string> args = {"-t", "1", "-f", db.prefix(), "-r", "3", "-p", "3"};
  const PtyRun shown = runUnderPty(args);
  const auto plain = runVintrel(args, db);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  // Without this check the comparison would prove nothing if the line had not been drawn at all.
  ASSERT_NE(shown.terminal, "");
  EXPECT_EQ(maskTimes(shown.out, kTimeLabels), maskTimes(plain.out, kTimeLabels));
}

// Every drawn line "\r<text>\x1b[K" wiped by "\r\x1b[K" taken out, and the
// terminal's "\r\n" line ends back to "\n".
std::string withoutProgress(std::string text) {
  const std::string wipe = "\r\x1b[K";
  // Each round removes one drawn line with its wipe and searches again, so the text shrinks until
  // no wipe is left. For example "a\r\n\rP\x1b[K\r\x1b[Kb\r\n" loses everything from the '\r'
  // before P to the second "\x1b[K", and ends as "a\nb\n".
  for (auto end = text.find(wipe); end != std::string::npos; end = text.find(wipe)) {
    const auto drawn = text.rfind('\r', end - 1);
    // A wipe without a drawn line before it returns the text as it stands, and the leftover codes
    // make the comparison fail. The test for end < 3 comes before end - 3 is used, which would
    // wrap around.
    if (end < 3 || drawn == std::string::npos || text.compare(end - 3, 3, "\x1b[K") != 0) return text;
    text.erase(drawn, end + wipe.size() - drawn);
  }
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a '\r' directly before '\n' is dropped. Any other stays and shows up as a difference.
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
  }
  return plain;
}

TEST(ProgressLine, NeverMixesWithConsoleLinesOnTheSameTerminal) {
  TempFolder db;
  writeDatabase(db);
  const std::vector<std::vector<std::string>> cases = {
      {"-t", "1", "-f", db.prefix(), "-r", "3", "-p", "3"},
      {"-t", "2", "-f", db.prefix(), "-p", "3"},
  };
  for (const auto& args : cases) {
    const PtyRun shared = runUnderPty(args, true);
    const auto plain = runVintrel(args, db);
    EXPECT_EQ(shared.status, 0);
    // Makes sure that progress was drawn between the console lines, so there was something to mix.
    ASSERT_NE(shared.terminal.find("\x1b[K"), std::string::npos);
    EXPECT_EQ(maskTimes(withoutProgress(shared.terminal), kTimeLabels), maskTimes(plain.out, kTimeLabels));
  }
}

TEST(ProgressLine, OptionForcesItOffOnATerminalAndOnIntoAFile) {
  TempFolder db;
  writeDatabase(db);
  std::vector<std::string> args = {"-t", "1", "-f", db.prefix(), "-r", "3", "-p", "3"};
  const auto plain = runVintrel(args, db);

  args.insert(args.end(), {"--progress", "0"});
  const PtyRun off = runUnderPty(args);
  EXPECT_EQ(off.status, 0);
  // With the line switched off a good run writes nothing at all to standard error.
  EXPECT_EQ(off.terminal, "");
  EXPECT_EQ(maskTimes(off.out, kTimeLabels), maskTimes(plain.out, kTimeLabels));

  // The last argument is the "0" added above, so this turns the same command into --progress 1,
  // now with standard error captured instead of on a terminal.
  args.back() = "1";
  const auto on = runVintrel(args, db);
  EXPECT_EQ(on.status, 0);
  EXPECT_TRUE(on.err.starts_with("\rPhase 1  page 1 of 3  40 B of 120 B  ")) << on.err;
  EXPECT_TRUE(on.err.ends_with("\x1b[K\r\x1b[K")) << on.err;
  EXPECT_EQ(maskTimes(on.out, kTimeLabels), maskTimes(plain.out, kTimeLabels));
}

TEST(ProgressLine, ErrorLineStartsOnAClearedLine) {
  TempFolder db;
  writeDatabase(db);
  // The bad value is on the fourth page, so the line has been drawn for good pages before the
  // error comes.
  db.write("TS3.txt", "1 2 3 4 x\n");
  const auto r = runVintrel({"-t", "1", "-f", db.prefix(), "-r", "3", "-p", "4", "--progress", "1"}, db);
  EXPECT_EQ(r.status, 1);
  const std::string error = "\r\x1b[Kvintrel: " + db.prefix() + "TS3.txt:1: bad value \"x\"";
  // Searched for, not compared whole, because the drawn lines come before it and the reason for
  // the refusal follows the quoted value.
  EXPECT_NE(r.err.find(error), std::string::npos) << r.err;
}

TEST(ProgressLine, RejectsOtherValues) {
  TempFolder db;
  writeDatabase(db);
  // The value is matched as text: "01" is refused although it equals 1 as a number.
  for (const char* value : {"2", "", "yes", "01"}) {
    const auto r = runVintrel({"-t", "1", "-f", db.prefix(), "-p", "3", "--progress", value}, db);
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vintrel: --progress needs 0 or 1: got \"" + std::string(value) + "\"\n");
  }
}

TEST(ProgressText, SizesRateAndTimeLeft) {
  struct Case {
    // k counts from 0 while the text counts from 1. With pages at -1 the total is unknown, and the
    // text says "block 7" without an "of".
    std::int64_t k, pages;
    std::uint64_t read, total;
    double seconds;
    const char* text;
  };
  // Units step by 1000. The rate is the bytes read over the seconds, and the time left is the rest
  // over that rate: in the third case 90 MB remain at 1 MB/s, 90 seconds, shown as 1m30s. With
  // nothing read and no time passed both are "?".
  const Case cases[] = {
      {0, 4, 0, 1000, 0.0, "Phase 1  page 1 of 4  0 B of 1.0 kB  ? B/s  ? left"},
      {1, 4, 2000000, 4000000, 2.0, "Phase 1  page 2 of 4  2.0 MB of 4.0 MB  1.0 MB/s  2s left"},
      {2, 40, 1000000, 91000000, 1.0, "Phase 1  page 3 of 40  1.0 MB of 91.0 MB  1.0 MB/s  1m30s left"},
      {9, 10, 5000000000, 5000000000, 50.0, "Phase 1  page 10 of 10  5.0 GB of 5.0 GB  100.0 MB/s  0s left"},
      {0, 2, 1000, 7201000, 1.0, "Phase 1  page 1 of 2  1.0 kB of 7.2 MB  1.0 kB/s  2h00m left"},
      {6, -1, 3000000, 9000000, 1.0, "Phase 1  block 7  3.0 MB of 9.0 MB  3.0 MB/s  2s left"},  // window mode
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progressText("Phase 1", c.k, c.pages, c.read, c.total, c.seconds), c.text);
  }
}

}  // namespace
}  // namespace vintrel
