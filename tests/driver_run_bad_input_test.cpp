// Bad input of every kind, from the command line: each case must end with one
// line on standard error naming what failed and where, a non-zero status, and
// no crash. A few neighbouring inputs that are fine are listed too, so that
// the table also shows where the line between good and bad runs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace vintrel {
namespace {

using namespace std::string_literals;
using testing::runVintrel;
using testing::TempFolder;

// A file of the database folder before the run.
struct Entry {
  // Each kind is created by its own branch of the switch in the test. A new kind needs a branch
  // there, or its entry would silently not be made.
  enum Kind { kText, kDirectory, kSymlink, kFifo, kSocket };
  // Relative to the case's own folder, and created in the order listed.
  std::string name;
  // A std::string so that it can hold NUL bytes. The table writes such content with the s suffix,
  // because a plain literal would be cut at its first NUL. Directories, FIFOs and sockets leave it
  // empty.
  std::string content;  // the text, or the target of a symbolic link
  // The default lets the table give a text file as just a name and a content.
  Kind kind = kText;
};

// One row of the table: the folder to build, the command to run in it and the exact outcome. The
// rows do not depend on one another, so they can be added or reordered freely.
struct Case {
  // Shown with a failure through SCOPED_TRACE. It is the only thing that tells the rows apart in
  // the test's output, so it should be different for each.
  const char* what;
  std::vector<std::string> args;  // "<f>" stands for the folder prefix
  std::vector<Entry> files;
  // 2 when the command line alone shows the fault, 1 when a file or the database has to be looked
  // at, and 0 for input that is fine.
  int status;
  // Compared for equality, so an empty string means that nothing at all may be printed there, and
  // an extra warning fails the case.
  std::string err;  // the whole of standard error, "<f>" for the folder prefix
};

std::string withFolder(std::string text, const std::string& prefix) {
  // The search goes on after the inserted prefix, not inside it. A prefix that itself contained
  // "<f>" would otherwise be replaced again without end.
  for (std::size_t at = text.find("<f>"); at != std::string::npos; at = text.find("<f>", at + prefix.size())) {
    text.replace(at, 3, prefix);
  }
  return text;
}

// These two keep the table rows short; neither kind has content to give.
Entry dir(const std::string& name) { return {name, "", Entry::kDirectory}; }
Entry fifo(const std::string& name) { return {name, "", Entry::kFifo}; }

// Three series of two values, so -n 3 fits, -n 4 does not, and the valid global indices are 0 to
// 2. Several expected messages state the 3, so a change here must be carried into them.
const std::string kPage = "1 2\n3 4\n5 6\n";

std::string millionValues() {
  std::string line;
  // Leaves a blank after the last value. That blank must not count as another value: the messages
  // expect exactly 1000000.
  for (int i = 0; i < 1000000; ++i) line += "1 ";
  return line;
}

std::vector<Case> cases() {
  // The two long tokens fail for different reasons: digits are a number too large for a 32-bit
  // float, letters are no number. The messages must quote just their start, so that standard error
  // stays short however long the token is. The same float limit, about 3.4e38, refuses 1e39, while
  // 1e-400 is accepted because it rounds to 0.
  const std::string millionDigits(1000000, '7');
  const std::string millionLetters(1000000, 'a');
  // Without -p one page is read, TS0.txt. The rows on later pages add "-p" to this list, and the
  // rest need only that file.
  std::vector<std::string> t1 = {"-t", "1", "-r", "1", "-f", "<f>"};
  // Here -n equals the three series of kPage, so the row's own fault is what stops the run. Two
  // rows near the end spell out their own numbers: -n 3 -z 4 is wrong by itself and gives status
  // 2, while -n 4 -z 4 is well-formed and fails with status 1 once only 3 series are found.
  std::vector<std::string> t0 = {"-t", "0", "-n", "3", "-z", "3", "-f", "<f>"};
  // This type needs both the pages and the index file. When the whole folder is missing the
  // message names the page file, so the rows on index files supply a good page to get that far.
  std::vector<std::string> t2 = {"-t", "2", "-f", "<f>"};
  // Takes the base list by value, so extending it for one row leaves it unchanged for the next.
  // The --max-memory rows use this for all three types. The largest accepted value is 2^43 - 1
  // MiB, which in bytes is 2^63 - 2^20 and still fits a signed 64-bit integer; one more would not.
  const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // A well-formed index list for rows whose fault lies in the pages, so that a missing list cannot
  // be the error reported. Index 0 exists in any database with at least one series, and the row
  // with an empty page uses it to show that it names none there.
  const Entry list0 = {"Output_indsNND.txt", "0\n"};
  // The table keeps one case per line or two.
  // clang-format off
  return {
      // The folder and its files.
      {"missing folder, -t 1", {"-t", "1", "-f", "<f>nope/"}, {}, 1,
       "vintrel: cannot open page file \"<f>nope/TS0.txt\": No such file or directory\n"},
      {"missing folder, -t 0", {"-t", "0", "-n", "2", "-z", "2", "-f", "<f>nope/"}, {}, 1,
       "vintrel: cannot open page file \"<f>nope/TS0.txt\": No such file or directory\n"},
      {"missing folder, -t 2", {"-t", "2", "-f", "<f>nope/"}, {}, 1,
       "vintrel: cannot open page file \"<f>nope/TS0.txt\": No such file or directory\n"},
      {"missing page, -t 1", with(t1, {"-p", "2"}), {{"TS0.txt", kPage}}, 1,
       "vintrel: cannot open page file \"<f>TS1.txt\": No such file or directory\n"},
      {"missing page, -t 0", with(t0, {"-p", "2"}), {{"TS0.txt", kPage}}, 1,
       "vintrel: cannot open page file \"<f>TS1.txt\": No such file or directory\n"},
      {"missing page, -t 2", with(t2, {"-p", "2"}), {{"TS0.txt", kPage}, list0}, 1,
       "vintrel: cannot open page file \"<f>TS1.txt\": No such file or directory\n"},
      {"page that is a directory, -t 1", t1, {dir("TS0.txt")}, 1,
       "vintrel: cannot read page file \"<f>TS0.txt\": Is a directory\n"},
      {"page that is a directory, -t 0", t0, {dir("TS0.txt")}, 1,
       "vintrel: cannot read page file \"<f>TS0.txt\": Is a directory\n"},
      {"page that is a link to a directory, -t 1", t1, {{"TS0.txt", "/", Entry::kSymlink}}, 1,
       "vintrel: cannot read page file \"<f>TS0.txt\": Is a directory\n"},
      // Only regular files: a FIFO would wait for a writer for ever.
      {"page that is a FIFO, -t 1", t1, {fifo("TS0.txt")}, 1,
       "vintrel: cannot read page file \"<f>TS0.txt\": a FIFO, not a regular file\n"},
      {"page that is a FIFO, -t 0", t0, {fifo("TS0.txt")}, 1,
       "vintrel: cannot read page file \"<f>TS0.txt\": a FIFO, not a regular file\n"},
      {"later page that is a FIFO, -t 2", with(t2, {"-p", "2"}), {{"TS0.txt", kPage}, fifo("TS1.txt"), list0}, 1,
       "vintrel: cannot read page file \"<f>TS1.txt\": a FIFO, not a regular file\n"},
      {"page that is a socket", t1, {{"TS0.txt", "", Entry::kSocket}}, 1,
       "vintrel: cannot read page file \"<f>TS0.txt\": a socket, not a regular file\n"},
      {"page that is a link to /dev/stdin", t1, {{"TS0.txt", "/dev/stdin", Entry::kSymlink}}, 1,
       "vintrel: cannot read page file \"<f>TS0.txt\": a character device, not a regular file\n"},
      {"page that is a link to /dev/zero, -t 0", t0, {{"TS0.txt", "/dev/zero", Entry::kSymlink}}, 1,
       "vintrel: cannot read page file \"<f>TS0.txt\": a character device, not a regular file\n"},
      // Files whose fault is told as the user sees it.
      {"page that is a link to a /proc file", t1, {{"TS0.txt", "/proc/self/status", Entry::kSymlink}}, 1,
       "vintrel: <f>TS0.txt: the system gives its size as 0 though it holds data, as files of /proc and /sys do: "
       "copy it into a file of its own\n"},
      {"lock file that is a symbolic link", t1, {{"TS0.txt", kPage}, {".vintrel.lock", "/nowhere", Entry::kSymlink}},
       1,
       "vintrel: cannot create lock file \"<f>.vintrel.lock\": it is a symbolic link, which a run does not follow: "
       "remove the link\n"},
      {"report temporary that is a directory", t1, {{"TS0.txt", kPage}, dir("Output_memory.txt.tmp")}, 1,
       "vintrel: cannot create report file \"<f>Output_memory.txt\": its temporary \"<f>Output_memory.txt.tmp\" is a "
       "directory\n"},

      // Bytes that are not text.
      {"binary garbage", t1, {{"TS0.txt", "1 2\n\x01\x7f\xfe\xff 2\n"}}, 1,
       "vintrel: <f>TS0.txt:2: bad value \"\\x01\\x7F\\xFE\\xFF\": not a decimal number\n"},
      {"NUL byte inside a value", t1, {{"TS0.txt", "1 2\n3 4\0\n"s}}, 1,
       "vintrel: <f>TS0.txt:2: bad value \"4\\x00\": not a decimal number\n"},
      {"NUL byte alone, -t 0", t0, {{"TS0.txt", "1 2\n\0 4\n5 6\n"s}}, 1,
       "vintrel: <f>TS0.txt:2: bad value \"\\x00\": not a decimal number\n"},
      {"carriage return inside a line", t1, {{"TS0.txt", "1 2\r3 4\n"}}, 1,
       "vintrel: <f>TS0.txt:1: bad value \"2\\x0D3\": not a decimal number\n"},

      // Huge tokens and lines.
      {"token of a million digits", t1, {{"TS0.txt", "1 2\n" + millionDigits + " 2\n"}}, 1,
       "vintrel: <f>TS0.txt:2: bad value \"7777777777777777777777777777777777777777...\": outside the range of a "
       "32-bit float\n"},
      {"token of a million letters, -t 0", t0, {{"TS0.txt", "1 2\n3 4\n" + millionLetters + " 2\n"}}, 1,
       "vintrel: <f>TS0.txt:3: bad value \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\": not a decimal number\n"},
      {"line of a million values", t1, {{"TS0.txt", "1 2\n" + millionValues() + "\n"}}, 1,
       "vintrel: <f>TS0.txt:2: 1000000 values on a series line, expected 2 as on <f>TS0.txt:1\n"},
      {"line of a million values, -t 0", t0, {{"TS0.txt", millionValues() + "\n1 2\n"}}, 1,
       "vintrel: <f>TS0.txt:2: 2 values on a series line, expected 1000000 as on <f>TS0.txt:1\n"},

      // Values that are no finite float.
      {"nan", t1, {{"TS0.txt", "1 2\n3 nan\n"}}, 1, "vintrel: <f>TS0.txt:2: bad value \"nan\": not a decimal number\n"},
      {"NaN, -t 0", t0, {{"TS0.txt", "1 2\n3 4\nNaN 6\n"}}, 1,
       "vintrel: <f>TS0.txt:3: bad value \"NaN\": not a decimal number\n"},
      {"inf", t1, {{"TS0.txt", "inf 2\n3 4\n"}}, 1, "vintrel: <f>TS0.txt:1: bad value \"inf\": not a decimal number\n"},
      {"-infinity", t1, {{"TS0.txt", "1 -infinity\n3 4\n"}}, 1,
       "vintrel: <f>TS0.txt:1: bad value \"-infinity\": not a decimal number\n"},
      {"1e-400 rounds to 0 as 1e-50 does", t1, {{"TS0.txt", "1 2\n1e-400 1e-50\n"}}, 0, ""},
      {"1e39", t1, {{"TS0.txt", "1 2\n1e39 4\n"}}, 1,
       "vintrel: <f>TS0.txt:2: bad value \"1e39\": outside the range of a 32-bit float\n"},
      {"-1e39, -t 2", t2, {{"TS0.txt", "1 2\n-1e39 4\n"}, {"Output_indsNND.txt", "1\n"}}, 1,
       "vintrel: <f>TS0.txt:2: bad value \"-1e39\": outside the range of a 32-bit float\n"},

      // Widths.
      {"wrong width on a later line", t1, {{"TS0.txt", "1 2\n3 4\n5 6 7\n"}}, 1,
       "vintrel: <f>TS0.txt:3: 3 values on a series line, expected 2 as on <f>TS0.txt:1\n"},
      {"wrong width on a later page", with(t1, {"-p", "2"}), {{"TS0.txt", kPage}, {"TS1.txt", "\n1\n"}}, 1,
       "vintrel: <f>TS1.txt:2: 1 values on a series line, expected 2 as on <f>TS0.txt:1\n"},
      {"wrong width on a later page, -t 0", with(t0, {"-p", "2"}), {{"TS0.txt", "1 2\n"}, {"TS1.txt", "3 4 5\n"}}, 1,
       "vintrel: <f>TS1.txt:1: 3 values on a series line, expected 2 as on <f>TS0.txt:1\n"},
      {"wrong width on a later page, -t 2", with(t2, {"-p", "2"}),
       {{"TS0.txt", "\n\n1 2\n"}, {"TS1.txt", "3\n"}, list0}, 1,
       "vintrel: <f>TS1.txt:1: 1 values on a series line, expected 2 as on <f>TS0.txt:3\n"},

      // Empty pages.
      {"empty pages around a page", with(t1, {"-p", "3"}), {{"TS0.txt", ""}, {"TS1.txt", kPage}, {"TS2.txt", "\n\n"}},
       0, ""},
      {"only empty pages, -t 0", {"-t", "0", "-n", "2", "-z", "2", "-p", "2", "-f", "<f>"},
       {{"TS0.txt", ""}, {"TS1.txt", " \t\n"}}, 1,
       "vintrel: -n 2 exceeds the 0 series found in the 2 page files read (-p 2)\n"},
      {"only empty pages, -t 2", t2, {{"TS0.txt", ""}, list0}, 1,
       "vintrel: <f>Output_indsNND.txt: global index 0 names no series: the database (-p 1) holds 0 series\n"},

      // Line ends.
      {"CRLF mixed with LF", t1, {{"TS0.txt", "1 2\r\n3 4\n5 6\r\n7 8"}}, 0, ""},

      // The index file.
      {"index file missing", t2, {{"TS0.txt", kPage}}, 1,
       "vintrel: cannot open index file \"<f>Output_indsNND.txt\": No such file or directory\n"},
      {"index file that is a directory", t2, {{"TS0.txt", kPage}, dir("Output_indsNND.txt")}, 1,
       "vintrel: cannot read index file \"<f>Output_indsNND.txt\": Is a directory\n"},
      {"index file that is a FIFO", t2, {{"TS0.txt", kPage}, fifo("Output_indsNND.txt")}, 1,
       "vintrel: cannot read index file \"<f>Output_indsNND.txt\": a FIFO, not a regular file\n"},
      {"index file with a word", t2, {{"TS0.txt", kPage}, {"Output_indsNND.txt", "0\nx1\n"}}, 1,
       "vintrel: <f>Output_indsNND.txt:2: not a global index: \"x1\"\n"},
      {"index file with a negative index", t2, {{"TS0.txt", kPage}, {"Output_indsNND.txt", "\n-1\n"}}, 1,
       "vintrel: <f>Output_indsNND.txt:2: not a global index: \"-1\"\n"},
      {"index file with a fraction", t2, {{"TS0.txt", kPage}, {"Output_indsNND.txt", "1.5\n"}}, 1,
       "vintrel: <f>Output_indsNND.txt:1: not a global index: \"1.5\"\n"},
      {"index file with a NUL byte", t2, {{"TS0.txt", kPage}, {"Output_indsNND.txt", "0\n\0\n"s}}, 1,
       "vintrel: <f>Output_indsNND.txt:2: not a global index: \"\\x00\"\n"},
      {"index file with a huge index", t2, {{"TS0.txt", kPage}, {"Output_indsNND.txt", "99999999999999999999\n"}},
       1, "vintrel: <f>Output_indsNND.txt:1: global index too large: \"99999999999999999999\"\n"},
      {"index beyond the database", t2, {{"TS0.txt", kPage}, {"Output_indsNND.txt", "2\n3\n"}}, 1,
       "vintrel: <f>Output_indsNND.txt: global index 3 names no series: the database (-p 1) holds 3 series\n"},

      // The sample.
      {"sample larger than the database size", {"-t", "0", "-n", "3", "-z", "4", "-f", "<f>"}, {{"TS0.txt", kPage}}, 2,
       "vintrel: -n and -z must be whole numbers with 2 <= -z <= -n: got -n 3 -z 4\n"},
      {"database size larger than the database", {"-t", "0", "-n", "4", "-z", "4", "-f", "<f>"},
       {{"TS0.txt", kPage}}, 1, "vintrel: -n 4 exceeds the 3 series found in the 1 page files read (-p 1)\n"},

      // --max-memory.
      {"--max-memory 0", with(t1, {"--max-memory", "0"}), {{"TS0.txt", kPage}}, 2,
       "vintrel: --max-memory needs a whole number of MiB from 1 to 8796093022207: got \"0\"\n"},
      {"--max-memory -5", with(t0, {"--max-memory", "-5"}), {{"TS0.txt", kPage}}, 2,
       "vintrel: --max-memory needs a whole number of MiB from 1 to 8796093022207: got \"-5\"\n"},
      {"--max-memory 1.5", with(t2, {"--max-memory", "1.5"}), {{"TS0.txt", kPage}}, 2,
       "vintrel: --max-memory needs a whole number of MiB from 1 to 8796093022207: got \"1.5\"\n"},
      {"--max-memory past 2^43 MiB", with(t1, {"--max-memory", "8796093022208"}), {{"TS0.txt", kPage}}, 2,
       "vintrel: --max-memory needs a whole number of MiB from 1 to 8796093022207: got \"8796093022208\"\n"},
      {"--max-memory empty", with(t1, {"--max-memory", ""}), {{"TS0.txt", kPage}}, 2,
       "vintrel: --max-memory needs a whole number of MiB from 1 to 8796093022207: got \"\"\n"},
  };
  // clang-format on
}

// Builds each row's folder, runs the program in it and compares status and standard error exactly.
// All rows go through this one body, so a new kind of bad input normally needs only a row in the
// table.
TEST(BadInput, EveryCaseEndsWithOneLineAndItsStatus) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    // A new folder for each row, so reports, locks or odd files left by one case cannot change the
    // next.
    TempFolder db;
    for (const Entry& e : c.files) {
      switch (e.kind) {
        case Entry::kText:
          // Written byte for byte as the row gives it, since several rows depend on line ends,
          // blanks and control bytes.
          db.write(e.name, e.content);
          break;
        case Entry::kDirectory:
          std::filesystem::create_directory(db.path() / e.name);
          break;
        case Entry::kSymlink:
          // The content is the link's target and the entry's name is the link. The target need not
          // exist, which the lock file row uses with "/nowhere".
          std::filesystem::create_symlink(e.content, db.path() / e.name);
          break;
        case Entry::kFifo:
          // An ASSERT leaves the whole test, not just this row. That fits here: without the FIFO
          // the row would report a missing file instead of the fault it is about.
          ASSERT_EQ(::mkfifo((db.path() / e.name).c_str(), 0644), 0);
          break;
        // The braces are required, because this branch declares variables with initial values and
        // a switch may not jump past those into a later label.
        case Entry::kSocket: {
          const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
          // Zeroed first, since the path is copied below without a terminating NUL and the zero
          // that follows it serves as one.
          sockaddr_un addr{};
          addr.sun_family = AF_UNIX;
          const std::string path = (db.path() / e.name).string();
          // Strictly less, to leave room for that terminating zero. A temporary folder with a very
          // long path fails here with a clear message instead of overrunning the array.
          ASSERT_LT(path.size(), sizeof addr.sun_path);
          path.copy(addr.sun_path, path.size());
          // bind is what creates the socket's file in the folder. The file stays after the
          // descriptor is closed, so the program still finds a socket there though nobody listens
          // on it.
          ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
          ::close(fd);
          break;
        }
      }
    }
    std::vector<std::string> args;
    // The same replacement is applied to the arguments and to the expected error, so both name
    // this row's folder.
    for (const std::string& a : c.args) args.push_back(withFolder(a, db.prefix()));
    const auto r = runVintrel(args, db);
    // Checked apart from the exact status so that a crash is reported as one, not just as a wrong
    // number.
    EXPECT_LT(r.status, 128) << "killed by a signal";
    EXPECT_EQ(r.status, c.status);
    // As each expected text holds a single line end, this also proves that the message is one
    // line, even when the bad token holds control bytes: these must appear escaped, as in "\x0D".
    EXPECT_EQ(r.err, withFolder(c.err, db.prefix()));
    // The program's messages begin with this name, so finding it here would mean that an error had
    // gone to standard output, where it could end up in saved results.
    EXPECT_EQ(r.out.find("vintrel:"), std::string::npos);
  }
}

}  // namespace
}  // namespace vintrel
