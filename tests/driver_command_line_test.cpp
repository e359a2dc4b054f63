// The command line as a new user meets it: every mistyped flag or value, a
// page count that does not fit the folder, a folder named without its '/',
// the help and version texts and a build without GoogleTest each end with one
// exact line and status, never with a run that quietly answers something
// else. The walk-through of the README still gives its output to the byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace vintrel {
namespace {

namespace fs = std::filesystem;
using testing::maskTimes;
using testing::runProgram;
using testing::RunResult;
using testing::splitLines;
using testing::TempFolder;

// The texts in front of a measured time, in the output and in the report files. maskTimes gets
// this list, and the expected texts below hold <t> where the time stood, with a unit such as
// "sec." left in place. A time printed behind a label that is not listed here would be compared as
// it stands and differ from run to run.
const std::vector<std::string> kTimeLabels = {
    "(BuildMemory)Time spent: ", "(Phase2) Time to find discords: ", "Time to build sample: ",
    "Time to compute threshold = ", "Time to compute NNDists = "};

// Rows compare this to the byte. With a wrong number of arguments it is the whole of standard
// output, while the line naming the mistake goes to standard error and the status is 2. It must
// stay defined above kHelp, which copies it while the file's globals are initialised in order.
const std::string kUsage =
    "vintrel -t <type> [options]\n"
    "\t type:\n"
    "\t      - 0 compute threshold\n"
    "\t      - 1 find discords\n"
    "\t      - 2 find the nearest neighbor to a set of timeseries. The indices of the time series are stored as column "
    "in <folder>/Output_indsNND\n"
    "\t options:\n"
    "\t -r   - threshold (used only with -t 1)\n"
    "\t -d   - number of discords to be detected on the sample\n"
    "\t -f   - folder for input/output files\n"
    "\t -p   - number of db pages(used only with -t 1)\n"
    "\t -n   - data base size\n"
    "\t -z   - sample size for computing the threshold\n"
    "\n";

// The help begins with the usage text unchanged, blank line included, so an edit to kUsage changes
// both expected texts. The rows for --help and -h expect exactly this on standard output, with
// nothing on standard error and status 0.
const std::string kHelp =
    kUsage +
    "\t more options:\n"
    "\t -s <text>           - accepted and ignored\n"
    "\t --seed <n>          - -t 0: seeds the sample, 0 to 18446744073709551615; default the calendar time\n"
    "\t --threads <n>       - threads to use, 1 to 1024; default all hardware threads\n"
    "\t --max-memory <MiB>  - bound on the candidate memory, the sample or the listed series; default half the "
    "physical memory\n"
    "\t --progress 0|1      - progress line on standard error; default on only when that is a terminal\n"
    "\t --top <K>           - -t 1: the K series farthest from their nearest neighbours, exactly; -r is then only the "
    "first range tried\n"
    "\t --plot <file.svg>   - after the run, an SVG figure: -t 1 the top discords, -t 0 the sampled distances\n"
    "\t --window <L>        - window mode: the series are the windows of L samples (2 to 1073741824) of one "
    "recording\n"
    "\t --step <S>          - window mode: samples between window starts, 1 to 1099511627776; default 1\n"
    "\t --znorm 0|1         - window mode: 1 compares z-normalised windows (default), 0 the plain values\n"
    "\t --exclusion <E>     - window mode: windows less than E samples apart are no neighbours, 0 to "
    "1099511627776; default L\n"
    "\t --recording <file>  - window mode: the recording is this text or .npy file instead of the pages of -f\n"
    "\t --column <N|name>   - window mode: the column of a CSV or .npy recording to read, by number from 1, or a "
    "CSV header's name\n"
    "\t --rate <Hz>         - window mode: samples a second; starts are also given in seconds\n"
    "\t --table <file>      - the results as a table, one row each: CSV with a header, or JSON when the name ends in "
    ".json\n"
    "\t --wait 0|1          - 1: wait for another run on the folder instead of stopping; default 0\n"
    "\t --convert-pages <folder>/ - instead of a run: writes the text pages of -f and -p as .npy pages TS0.npy ... "
    "into this other folder\n"
    "\t -h, --help          - this text\n"
    "\t --version           - the version of vintrel\n"
    "\t notes:\n"
    "\t -t   - every whole number but 0 and 1 runs type 2, which reads <folder>/Output_indsNND.txt\n"
    "\t -p   - used by every run type: page files TS0.txt to TS<p-1>.txt of the folder, or TS0.npy to TS<p-1>.npy\n"
    "\t -f   - a folder named without its '/' is read as <folder>/ when no page file begins with its text\n";

// Page k of the fixture databases: three series of four whole values.
std::string pageText(int k) {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    // The number of the series in the whole database, counted through the pages: series 1 of page
    // 1 is number 4, which is one of the two the index file of Fixture lists.
    const int g = 3 * k + i;
    // The values depend only on k, i and j, so two fixtures with the same page count hold the same
    // database and their runs can be compared. They lie from 0 to 22; for k = 0 and i = 1 the line
    // is "8 2 7 0 ", as 31, 48, 99 and 184 leave those remainders by 23. Each value is followed by
    // a blank, the last one too.
    for (int j = 0; j < 4; ++j) text += std::to_string((31 * g + 17 * j * j + 7 * k) % 23) + " ";
    text += "\n";
  }
  return text;
}

// Chooses the command that Fixture::run starts and how strictly the result is compared: a vintrel
// row must match whole texts, a make row only has to contain the given lines.
enum class Program { kVintrel, kMake };

// One case of the table. The rows fill it by position, so the order of the fields matters, and a
// row that sets a late field has to spell out the ones before it: giving `beside` takes "", 2, {}
// and 0 first. A new field belongs at the end, with a default, to leave the existing rows valid.
struct Row {
  const char* why;                // what a user typed, and what it means
  std::vector<std::string> args;  // "<f>" the folder with its '/', "<d>" without, "<src>" the source tree
  int status;
  // In a vintrel row the placeholders of `args` may stand here too and are replaced before
  // comparing. In a make row the line is taken as written, and an empty text means that standard
  // error is not checked.
  std::string err;                       // the whole of standard error; for make, one line of it
  // Compared as written, without replacing placeholders. Empty means that a vintrel run must print
  // nothing, but for make that standard output is not checked.
  std::string out = "";                  // the whole of standard output, unless `like` is given; for make, one line
  int pages = 2;                         // page files in the folder
  std::vector<std::string> like = {};    // a run whose standard output and files this one must give too
  int likePages = 0;                     // pages in that run's folder (0: `pages`)
  std::vector<std::string> beside = {};  // page files "<d>" + name beside the folder
  Program program = Program::kVintrel;
};

// Replaces every occurrence of `from`, working on its own copy of the text. `from` must not be
// empty: find would then match at every position and the loop would not end.
std::string substituted(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A database folder "db" inside a scratch folder, so that files beside it
// can be named by the folder's text without its '/'.
struct Fixture {
  TempFolder root;
  // Built from `root`, so it has to be declared after it: members are initialised in the order of
  // their declaration. It has no '/' at its end, which is what "<d>" stands for.
  std::string dir = (root.path() / "db").string();

  // Writes pages TS0.txt to TS<pages-1>.txt and the index file. The index file is there even with
  // 0 pages, so the folder "db" exists in each fixture. With three series a page, the listed
  // series 0 and 4 lie on pages 0 and 1, so a type 2 run that is to find both needs two pages.
  Fixture(int pages, const std::vector<std::string>& beside) {
    for (int k = 0; k < pages; ++k) root.write("db/TS" + std::to_string(k) + ".txt", pageText(k));
    root.write("db/Output_indsNND.txt", "0\n4\n");
    // The name is joined to "db" without a '/'. "TS0.txt" thus becomes dbTS0.txt, next to the
    // folder, where "<d>" taken as a plain prefix finds a page. "/TS2.txt/x" becomes db/TS2.txt/x,
    // which makes a folder of the name that page 2 should have.
    for (const auto& name : beside) root.write("db" + name, pageText(0));
  }
  // Turns the placeholders into the paths of this fixture: with the folder at /x/db, "<f>TS3.txt"
  // becomes /x/db/TS3.txt and "<d>TS1.txt" becomes /x/dbTS1.txt. Each fixture has its own folder,
  // so an expected message has to go through the fixture whose run it is compared with.
  std::string text(const std::string& arg) const {
    std::string t = substituted(substituted(arg, "<f>", dir + "/"), "<d>", dir);
    return substituted(t, "<src>", VINTREL_SOURCE_DIR);
  }
  std::vector<std::string> args(const std::vector<std::string>& raw) const {
    std::vector<std::string> out;
    for (const auto& a : raw) out.push_back(text(a));
    return out;
  }
  // The arguments come apart from the row because one row is run in two ways, with its `args` and,
  // in a second fixture, with its `like`. Only the choice of the program is read from the row
  // itself.
  RunResult run(const Row& row, const std::vector<std::string>& raw) const {
    std::vector<std::string> argv = args(raw);
    if (row.program == Program::kVintrel) {
      argv.insert(argv.begin(), VINTREL_BINARY);
    } else {
      // A make of its own, not a child of the make that may run these tests.
      argv.insert(argv.begin(), {"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "make"});
    }
    return runProgram(argv, root);
  }
};

// A line has to be equal as a whole; one that merely contains the text does not count. This lets a
// make row name the one line it cares about among everything else that make and CMake print.
bool hasLine(const std::string& text, const std::string& line) {
  for (const auto& l : splitLines(text)) {
    if (l == line) return true;
  }
  return false;
}

// Builds the table from one working command line for each run type. Most cases append a flag to
// one of these, so that the appended flag is the only thing that can change the outcome.
std::vector<Row> rows() {
  const std::vector<std::string> t1 = {"-t", "1", "-r", "20", "-p", "2", "-f", "<f>"};
  // The two pages hold 2 * 3 = 6 series, hence -n 6, of which 4 are sampled. The seed is fixed
  // because it otherwise comes from the calendar time, and two runs of these arguments could not
  // be compared.
  const std::vector<std::string> t0 = {"-t", "0", "-n", "6", "-z", "4", "--seed", "3", "-p", "2", "-f", "<f>"};
  const std::vector<std::string> t2 = {"-t", "2", "-p", "2", "-f", "<f>"};
  // Takes the arguments by value and leaves the base list as it was. Appending is enough to
  // override, since the last occurrence of a flag counts: t1 with -r 0 behind it runs at range 0,
  // not 20. The first value is still read, so it has to be valid.
  const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto t1With = [&](const std::vector<std::string>& more) { return with(t1, more); };
  // Names the same folder without its '/', by putting "<d>" wherever the arguments say "<f>". The
  // other arguments stay the same, so the result can be held against the unchanged list.
  const auto onD = [](std::vector<std::string> args) {
    for (auto& a : args) a = substituted(a, "<f>", "<d>");
    return args;
  };
  // The common parts of the expected messages, to which a row adds the quoted value. nRange leaves
  // out the flag because -n and -z share the same limits.
  const std::string tRange = " needs a whole number from -2147483648 to 2147483647: got ";
  const std::string rRange = "vintrel: -r needs a finite decimal number >= 0: got ";
  const std::string pRange = "vintrel: -p needs a whole number from 1 to 2147483647: got ";
  const std::string dRange = "vintrel: -d needs a whole number from 0 to 2147483647: got ";
  const std::string nRange = " needs a whole number from 0 to 9007199254740992: got ";
  // Eleven pages are TS0.txt to TS10.txt, so with -p 12 the first one missing is TS11.txt. All
  // three run types must stop with this same line.
  const std::string missing11 = "vintrel: cannot open page file \"<f>TS11.txt\": No such file or directory\n";
  // This CMake variable makes find_package(GTest) report nothing found even where GoogleTest is
  // installed, as it must be for this test to have been built.
  const std::string noGtest = "CMAKE_FLAGS=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON";
  // In the vintrel rows, status 2 is a mistake seen in the command line itself and status 1 a file
  // or folder that does not fit it. Each vintrel row with status 0 either names a `like` run to
  // agree with or gives its whole output, so a run that merely succeeds is not enough. The status
  // 2 of the last make row is make's own for a failed target.
  return {
      // A flag that is no option stops the run, with the nearest one when it is close.
      {"--range 5, meant -r", t1With({"--range", "5"}), 2,
       "vintrel: unknown option \"--range\"; did you mean \"-r\"?\n"},
      {"-P 7, meant -p", t1With({"-P", "7"}), 2, "vintrel: unknown option \"-P\"; did you mean \"-p\"?\n"},
      {"--thread 2", t1With({"--thread", "2"}), 2,
       "vintrel: unknown option \"--thread\"; did you mean \"--threads\"?\n"},
      {"--plots x.svg", t1With({"--plots", "x.svg"}), 2,
       "vintrel: unknown option \"--plots\"; did you mean \"--plot\"?\n"},
      {"--pages 3", t1With({"--pages", "3"}), 2, "vintrel: unknown option \"--pages\"; did you mean \"-p\"?\n"},
      {"-q 5, near nothing", t1With({"-q", "5"}), 2,
       "vintrel: unknown option \"-q\"; vintrel --help lists the options\n"},
      {"unknown flag before a missing -f",
       {"-x", "1"},
       2,
       "vintrel: unknown option \"-x\"; vintrel --help lists the options\n"},
      {"--help among the pairs", t1With({"--help", "1"}), 2, "vintrel: \"--help\" stands alone: run vintrel --help\n"},

      // Every value is read whole.
      {"-r abc", t1With({"-r", "abc"}), 2, rRange + "\"abc\"\n"},
      {"-r 5x", t1With({"-r", "5x"}), 2, rRange + "\"5x\"\n"},
      {"-r -5", t1With({"-r", "-5"}), 2, rRange + "\"-5\"\n"},
      {"-r nan", t1With({"-r", "nan"}), 2, rRange + "\"nan\"\n"},
      {"-r inf", t1With({"-r", "inf"}), 2, rRange + "\"inf\"\n"},
      {"-r 1e999", t1With({"-r", "1e999"}), 2, rRange + "\"1e999\"\n"},
      {"-r empty", t1With({"-r", ""}), 2, rRange + "\"\"\n"},
      {"-r with a leading blank", t1With({"-r", " 5"}), 2, rRange + "\" 5\"\n"},
      {"-r 2e1 is 20", t1With({"-r", "2e1"}), 0, "", "", 2, t1},
      // Below the smallest double, as a page reads it: 0.
      {"-r 1e-400 is 0", t1With({"-r", "1e-400"}), 0, "", "", 2, t1With({"-r", "0"})},
      {"-r +20.0 is 20", t1With({"-r", "+20.0"}), 0, "", "", 2, t1},
      {"-p 7x", t1With({"-p", "7x"}), 2, pRange + "\"7x\"\n"},
      {"-p 0", t1With({"-p", "0"}), 2, pRange + "\"0\"\n"},
      {"-p -3", t1With({"-p", "-3"}), 2, pRange + "\"-3\"\n"},
      {"-p past the page numbers", t1With({"-p", "2147483648"}), 2, pRange + "\"2147483648\"\n"},
      {"-p 1.9", t1With({"-p", "1.9"}), 2, pRange + "\"1.9\"\n"},
      {"-p with a trailing blank", t1With({"-p", "2 "}), 2, pRange + "\"2 \"\n"},
      {"-p +2 is 2", t1With({"-p", "+2"}), 0, "", "", 2, t1},
      {"-t one", {"-t", "one", "-f", "<f>"}, 2, "vintrel: -t" + tRange + "\"one\"\n"},
      {"-t 1e1", {"-t", "1e1", "-f", "<f>"}, 2, "vintrel: -t" + tRange + "\"1e1\"\n"},
      {"-t 1.9", {"-t", "1.9", "-f", "<f>"}, 2, "vintrel: -t" + tRange + "\"1.9\"\n"},
      {"-t 7 keeps the listed search", {"-t", "7", "-p", "2", "-f", "<f>"}, 0, "", "", 2, t2},
      {"-t -1 keeps the listed search", {"-t", "-1", "-p", "2", "-f", "<f>"}, 0, "", "", 2, t2},
      {"-d 2pages", t1With({"-d", "2pages"}), 2, dRange + "\"2pages\"\n"},
      {"-d -1", t1With({"-d", "-1"}), 2, dRange + "\"-1\"\n"},
      {"-d 3.9", t1With({"-d", "3.9"}), 2, dRange + "\"3.9\"\n"},
      {"-n x", with(t0, {"-n", "x"}), 2, "vintrel: -n" + nRange + "\"x\"\n"},
      {"-n 1e3", with(t0, {"-n", "1e3"}), 2, "vintrel: -n" + nRange + "\"1e3\"\n"},
      {"-z 4.5", with(t0, {"-z", "4.5"}), 2, "vintrel: -z" + nRange + "\"4.5\"\n"},
      {"-z -4", with(t0, {"-z", "-4"}), 2, "vintrel: -z" + nRange + "\"-4\"\n"},
      {"the last occurrence wins", t1With({"-r", "5", "-r", "20"}), 0, "", "", 2, t1},
      {"a bad value that a later one would replace", t1With({"-r", "abc", "-r", "20"}), 2, rRange + "\"abc\"\n"},
      {"-s accepted and ignored", t1With({"-s", "anything"}), 0, "", "", 2, t1},

      // Page counts that do not fit the folder.
      {"-p 3 on 7 pages", t1With({"-p", "3"}), 0,
       "vintrel: warning: the folder holds more pages than -p 3 reads: \"<f>TS3.txt\" exists\n", "", 7,
       t1With({"-p", "3"}), 3},
      {"-p 3 on 7 pages, -t 2", with(t2, {"-p", "3"}), 0,
       "vintrel: warning: the folder holds more pages than -p 3 reads: \"<f>TS3.txt\" exists\n", "", 7,
       with(t2, {"-p", "3"}), 3},
      {"-p 12 on 11 pages, -t 1", t1With({"-p", "12"}), 1, missing11, "", 11},
      {"-p 12 on 11 pages, -t 0", with(t0, {"-p", "12"}), 1, missing11, "", 11},
      {"-p 12 on 11 pages, -t 2", with(t2, {"-p", "12"}), 1, missing11, "", 11},
      {"a page that is a folder",
       t1With({"-p", "3"}),
       1,
       "vintrel: cannot read page file \"<f>TS2.txt\": Is a directory\n",
       "",
       2,
       {},
       0,
       {"/TS2.txt/x"}},

      // A folder named without its trailing '/'.
      {"-f <d>, -t 1", onD(t1), 0, "", "", 2, t1},
      {"-f <d>, -t 0", onD(t0), 0, "", "", 2, t0},
      {"-f <d>, -t 2", onD(t2), 0, "", "", 2, t2},
      {"-f <d> is a prefix of page files, -t 1",
       onD(t1),
       1,
       "vintrel: cannot open page file \"<d>TS1.txt\": No such file or directory; the folder \"<d>\" exists: end -f "
       "with '/', as in -f <d>/\n",
       "",
       2,
       {},
       0,
       {"TS0.txt"}},
      {"-f <d> is a prefix of page files, -t 0",
       onD(t0),
       1,
       "vintrel: cannot open page file \"<d>TS1.txt\": No such file or directory; the folder \"<d>\" exists: end -f "
       "with '/', as in -f <d>/\n",
       "",
       2,
       {},
       0,
       {"TS0.txt"}},
      {"-f <d> is a prefix of page files, -t 2",
       onD(with(t2, {"-p", "1"})),
       1,
       "vintrel: cannot open index file \"<d>Output_indsNND.txt\": No such file or directory; the folder \"<d>\" "
       "exists: end -f with '/', as in -f <d>/\n",
       "",
       2,
       {},
       0,
       {"TS0.txt"}},

      // Help and version.
      {"--help", {"--help"}, 0, "", kHelp},
      {"-h", {"-h"}, 0, "", kHelp},
      {"--version", {"--version"}, 0, "", "vintrel " VINTREL_VERSION "\n"},
      // A wrong number of arguments: the usage text, then the mistake.
      {"no arguments",
       {},
       2,
       "vintrel: no options given: a run needs at least -f <folder>/; vintrel --help lists the options\n",
       kUsage},
      {"one argument",
       {"-t"},
       2,
       "vintrel: \"-t\" has no value: every option is a flag followed by its value\n",
       kUsage},
      {"a flag and its value in one argument",
       {"--top=3"},
       2,
       "vintrel: \"--top=3\" is a flag and its value in one argument: write --top 3\n",
       kUsage},
      {"a flag without its value",
       {"-t", "1", "-r"},
       2,
       "vintrel: \"-r\" has no value: every option is a flag followed by its value\n",
       kUsage},
      {"a flag without its value after -f",
       {"-t", "1", "-f", "<f>", "-p"},
       2,
       "vintrel: \"-p\" has no value: every option is a flag followed by its value\n",
       kUsage},
      {"a value too many",
       {"-t", "1", "-f", "<f>", "3"},
       2,
       "vintrel: 5 arguments, an odd number: every option is a flag followed by its value\n",
       kUsage},
      {"--help after pairs",
       {"-t", "1", "--help"},
       2,
       "vintrel: \"--help\" stands alone: run vintrel --help\n",
       kUsage},

      // Building without GoogleTest: the program builds, only make test asks for it.
      {"make build without GoogleTest",
       {"-s", "-C", "<src>", "build", "BUILD=<d>/build", "JOBS=4", noGtest},
       0,
       "",
       "-- GoogleTest not found: building vintrel without its tests; make test needs it",
       0,
       {},
       0,
       {},
       Program::kMake},
      {"make test without GoogleTest",
       {"-s", "-C", "<src>", "test", "BUILD=<d>/build", "JOBS=4", noGtest},
       2,
       "make test needs GoogleTest, which CMake did not find: install it (Debian, Ubuntu: apt-get install "
       "libgtest-dev) and run make test again",
       "",
       0,
       {},
       0,
       {},
       Program::kMake},
  };
}

// The help, version and usage texts written to a full disk: a failure, not a
// success.
TEST(CommandLine, TextsThatCannotBeWrittenFailTheRun) {
  // Writing to /dev/full fails with "no space left on device". Only standard output is sent there,
  // so the program can still report the failure on standard error, where the test reads it.
  TempFolder work;
  // The last two print the usage text: no arguments at all, and a flag without its value.
  for (const std::string args : {"--help", "-h", "--version", "", "-t 1 -r"}) {
    SCOPED_TRACE(args);
    // The arguments are left unquoted for the shell to split, so "-t 1 -r" arrives as three and ""
    // as none. With exec the program takes the place of the shell, and the status is its own.
    const auto r =
        runProgram({"/bin/sh", "-c", std::string("exec ") + VINTREL_BINARY + " " + args + " >/dev/full"}, work);
    // The failed write outweighs the other outcomes: the help texts would otherwise end with 0 and
    // the usage texts with 2. The usual line about the mistaken arguments must not appear either,
    // as the next check compares the whole of standard error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vintrel: cannot write standard output\n");
  }
}

// Runs each row of the table. A vintrel row gets a fresh folder and is compared whole, either with
// its own texts or with those of a second, correctly typed run.
TEST(CommandLine, NoMistypedOptionTurnsIntoAWrongAnswer) {
  // The two make rows share their build folder.
  Fixture makeFixture(0, {});
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.why);
    // make and CMake add output of their own that varies between machines, so these rows look for
    // single lines and skip an empty expectation.
    if (row.program == Program::kMake) {
      const RunResult r = makeFixture.run(row, row.args);
      EXPECT_EQ(r.status, row.status) << r.err;
      EXPECT_TRUE(row.err.empty() || hasLine(r.err, row.err)) << r.err;
      EXPECT_TRUE(row.out.empty() || hasLine(r.out, row.out)) << r.out;
      continue;
    }
    Fixture db(row.pages, row.beside);
    // The files that exist before the run, named relative to the root as in the result's `files`.
    // Only the names are used, to tell what the run wrote from what it was given.
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(db.root.path())) {
      if (entry.is_regular_file()) before[fs::relative(entry.path(), db.root.path()).string()] = "";
    }
    const RunResult r = db.run(row, row.args);
    EXPECT_EQ(r.status, row.status);
    // The whole text has to match, so a row with an empty `err` also fails on an unexpected
    // warning.
    EXPECT_EQ(r.err, db.text(row.err));
    if (!row.like.empty()) {
      // The reference run works in its own folder, so neither run sees the reports of the other.
      // Its page count may differ: -p 3 on 7 pages has to give what -p 3 gives on a folder of
      // exactly 3, apart from the warning.
      Fixture other(row.likePages != 0 ? row.likePages : row.pages, row.beside);
      const RunResult o = other.run(row, row.like);
      // Without this check, two runs failing in the same way would count as agreement.
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(maskTimes(r.out, kTimeLabels), maskTimes(o.out, kTimeLabels));
      std::map<std::string, std::string> written;
      std::map<std::string, std::string> expected;
      // Everything new anywhere under the root is collected, not just what has a report's name. A
      // report that landed beside the folder, as dbOutput_..., would show up here and break the
      // comparison.
      for (const auto& [name, content] : r.files) {
        if (!before.contains(name)) written[name] = maskTimes(content, kTimeLabels);
      }
      for (const auto& [name, content] : o.files) {
        // The reference run has no list of earlier files, so its reports are picked by name. The
        // index file shares their prefix but is an input, written by the fixture.
        if (name.starts_with("db/Output_") && name != "db/Output_indsNND.txt") {
          expected[name] = maskTimes(content, kTimeLabels);
        }
      }
      // Two empty maps would compare equal, so the reference run must have written at least one
      // report.
      EXPECT_FALSE(expected.empty());
      EXPECT_EQ(written, expected);
    } else {
      // No times are masked here: the rows without `like` stop or finish before any timed work.
      // For -p 12 on 11 pages this also means that the missing page is noticed before the first
      // progress line is printed.
      EXPECT_EQ(r.out, row.out);
      // The texts are compared as well as the status because --help and -h end with 0 and yet must
      // not write anything.
      if (row.status != 0 || row.out == kHelp || row.out == kUsage) {
        // Stopped before any work: no report file.
        for (const auto& [name, content] : r.files) EXPECT_TRUE(before.contains(name)) << name << " was written";
      }
    }
  }
}

// The example database as shipped: its page files.
void copyExampleDatabase(const TempFolder& db) {
  // A page that cannot be opened ends this function with a fatal failure; ASSERT_TRUE returns from
  // the function it stands in, which is why that has to return void.
  const fs::path from = fs::path(VINTREL_SOURCE_DIR) / "examples" / "db";
  for (int k = 0; k < 4; ++k) {
    const std::string name = "TS" + std::to_string(k) + ".txt";
    // Binary mode and the stream buffer iterators below take over each byte, blanks and line ends
    // included.
    std::ifstream in(from / name, std::ios::binary);
    ASSERT_TRUE(in) << (from / name);
    db.write(name, std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

TEST(CommandLine, ReadmeWalkThroughGivesItsOutput) {
  TempFolder db;
  copyExampleDatabase(db);
  // The list is not sorted, while the report expected from the type 2 run has its rows by
  // ascending index: 7, 44, 148.
  db.write("Output_indsNND.txt", "44\n148\n7\n");
  // One command with its expected output and the one report file that is compared. The example
  // pages lie directly in the scratch folder, so the file names have no "db/" in front here.
  struct Step {
    std::vector<std::string> args;
    std::string out;  // times masked
    std::string file;
    std::string content;  // times masked
  };
  const std::string f = db.prefix();
  // The figures hold for the example pages with seed 2; another seed may draw another sample and
  // so another threshold. In the third step 18 candidates are left after the first pass and 4
  // after the second, fewer than the 5 asked for with -d, which is why the line about too few
  // elements belongs to the expected output.
  const std::vector<Step> steps = {
      {{"-t", "1", "-f", f, "-p", "4", "--top", "4", "--seed", "2"},
       "In build sample....\n"
       "---Extracting samples from page#1 of 4\n"
       "---Extracting samples from page#2 of 4\n"
       "---Extracting samples from page#3 of 4\n"
       "---Extracting samples from page#4 of 4\n"
       "Series in the database: 400\n"
       "sample DB.size=400\n"
       "Time to build sample: <t>\n"
       "Round 1: range 19.6571\n"
       "In build memory....\n"
       "---Building MainMemory: page#1 of 4 .... len=100; width=128\n"
       "---Building MainMemory: page#2 of 4 .... len=100; width=128\n"
       "---Building MainMemory: page#3 of 4 .... len=100; width=128\n"
       "---Building MainMemory: page#4 of 4 .... len=100; width=128\n"
       "(BuildMemory)Time spent: <t>\n"
       "End memmory size = 8\n"
       "(Phase2) Finding the discords..............\n"
       "---(Phase2) Checking page#1 of 4\n"
       "---(Phase2) Checking page#2 of 4\n"
       "---(Phase2) Checking page#3 of 4\n"
       "---(Phase2) Checking page#4 of 4\n"
       "End memmory size = 8\n"
       "(Phase2) Time to find discords: <t>sec.\n"
       "Round 1: 4 discords at range 19.6571: the top 4 are exact\n"
       "Threshold = 19.6571\n"
       "------------Discord# 0----------\nId:148\nNNdist=46.9627\nNNbr = 129\n-------------------------------------\n"
       "------------Discord# 1----------\nId:344\nNNdist=36.9185\nNNbr = 392\n-------------------------------------\n"
       "------------Discord# 2----------\nId:44\nNNdist=29.1058\nNNbr = 216\n-------------------------------------\n"
       "------------Discord# 3----------\nId:248\nNNdist=19.6572\nNNbr = 318\n-------------------------------------\n",
       "Output_discordinds_dists.txt",
       "148\t46.9627\t129\n344\t36.9185\t392\n44\t29.1058\t216\n248\t19.6572\t318\n"},
      {{"-t", "0", "-f", f, "-n", "400", "-z", "100", "-p", "4", "--seed", "2"},
       "In build sample....\n"
       "---Extracting samples from page#1 of 4\n"
       "---Extracting samples from page#2 of 4\n"
       "---Extracting samples from page#3 of 4\n"
       "---Extracting samples from page#4 of 4\n"
       "sample DB.size=100\n"
       "Time to build sample: <t>\n"
       "Threshold = 6.44194\n",
       "Output_thresholdestimator.txt",
       "Time to compute threshold = <t>sec.\nTHRESHOLD = 6.44194\n"},
      {{"-t", "1", "-f", f, "-r", "6.44194", "-p", "4", "-d", "5", "--plot", "discords.svg"},
       "Threshold = 6.44194\n"
       "In build memory....\n"
       "---Building MainMemory: page#1 of 4 .... len=100; width=128\n"
       "---Building MainMemory: page#2 of 4 .... len=100; width=128\n"
       "---Building MainMemory: page#3 of 4 .... len=100; width=128\n"
       "---Building MainMemory: page#4 of 4 .... len=100; width=128\n"
       "(BuildMemory)Time spent: <t>\n"
       "End memmory size = 18\n"
       "(Phase2) Finding the discords..............\n"
       "---(Phase2) Checking page#1 of 4\n"
       "---(Phase2) Checking page#2 of 4\n"
       "---(Phase2) Checking page#3 of 4\n"
       "---(Phase2) Checking page#4 of 4\n"
       "End memmory size = 4\n"
       "There are less elements in memory than required discords! Available memory elements 4\n"
       "(Phase2) Time to find discords: <t>sec.\n"
       "------------Discord# 0----------\nId:148\nNNdist=46.9627\nNNbr = 129\n-------------------------------------\n"
       "------------Discord# 1----------\nId:344\nNNdist=36.9185\nNNbr = 392\n-------------------------------------\n"
       "------------Discord# 2----------\nId:44\nNNdist=29.1058\nNNbr = 216\n-------------------------------------\n"
       "------------Discord# 3----------\nId:248\nNNdist=19.6572\nNNbr = 318\n-------------------------------------\n",
       "Output_discordinds_dists.txt",
       "148\t46.9627\t129\n344\t36.9185\t392\n44\t29.1058\t216\n248\t19.6572\t318\n"},
      {{"-t", "2", "-f", f, "-p", "4"},
       "In build sample....\n"
       "---Extracting samples from page#1 of 4\n"
       "---Extracting samples from page#2 of 4\n"
       "---Extracting samples from page#3 of 4\n"
       "---Extracting samples from page#4 of 4\n"
       "sample DB.size=3\n"
       "Time to build sample: <t>\n"
       "---(NNDists for sample) Checking page#1 of 4\n"
       "---(NNDists for sample) Checking page#2 of 4\n"
       "---(NNDists for sample) Checking page#3 of 4\n"
       "---(NNDists for sample) Checking page#4 of 4\n",
       "Output_indsNND_out.txt",
       "Time to compute NNDists = <t>sec.\n7\t5.40978\t167\n44\t29.1058\t216\n148\t46.9627\t129\n"},
  };
  for (const Step& step : steps) {
    // The second argument is the run type, so a failure is reported with "1", "0" or "2"; the
    // first and third step both show "1".
    SCOPED_TRACE(step.args[1]);
    const RunResult r = testing::runVintrel(step.args, db);
    EXPECT_EQ(r.status, 0);
    // The folder has exactly the four pages that -p 4 reads, so no warning about further pages may
    // appear.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(maskTimes(r.out, kTimeLabels), step.out);
    // Stops the test when the report is missing, because at() in the next line would throw for an
    // unknown name.
    ASSERT_TRUE(r.files.contains(step.file));
    EXPECT_EQ(maskTimes(r.files.at(step.file), kTimeLabels), step.content);
  }
}

}  // namespace
}  // namespace vintrel
