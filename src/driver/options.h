// The command line: settings, option parsing with every check of the option
// values, and the usage and help texts.
//
// Every option is one row of the option table in options.cpp: its flag, the
// name of its value, its help line and the check that reads its value whole
// into the settings. A new option is a field here and a row there.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include "recording/window_source.h"

namespace vintrel {

// When the progress line is shown (--progress).
enum ProgressMode : int {
  kProgressAuto = -1,  // shown when standard error is a terminal
  kProgressOff = 0,
  kProgressOn = 1,
};

// One setting per option, with its value before parsing.
struct Settings {
  int runType = 1;                      // -t
  double threshold = 1.0;               // -r, finite and >= 0
  bool rangeGiven = false;              // -r was given
  int numDiscords = 0;                  // -d, >= 0
  const char* folder = nullptr;         // -f, the argument text itself
  int numPages = 1;                     // -p, >= 1
  double dbSize = 0.0;                  // -n, a whole number from 0 to kMaxDatabaseSize
  const char* sText = nullptr;          // -s, kept for the threshold estimator, unused
  double sampleSize = 0.0;              // -z, a whole number from 0 to kMaxDatabaseSize
  std::optional<std::uint64_t> seed;    // --seed; none: the calendar time
  std::int64_t maxMemory = 0;           // --max-memory in bytes; 0: defaultMemoryBound()
  int progressMode = kProgressAuto;     // --progress
  const char* plotPath = nullptr;       // --plot, the SVG file to write after the run; none: no figure
  int threads = 0;                      // --threads; 0: every hardware thread
  std::int64_t window = 0;              // --window L, 2 or more; 0: database mode (windowModeOf)
  std::int64_t step = 0;                // --step S, 1 or more; 0: not given (1)
  int znorm = -1;                       // --znorm 0|1; -1: not given (1)
  std::int64_t exclusion = -1;          // --exclusion E, 0 or more; -1: not given (L)
  const char* recordingPath = nullptr;  // --recording FILE, the recording instead of the pages
  std::int64_t column = 0;              // --column N, from 1; 0: none (a name, or one value a line)
  const char* columnName = nullptr;     // --column NAME: the column the header names so
  double rate = 0;                      // --rate HZ, samples a second; 0: not given
  const char* tablePath = nullptr;      // --table FILE.csv or FILE.json: the results as a table
  std::int64_t top = 0;                 // --top K, >= 1; 0: every discord at -r
  bool wait = false;                    // --wait: wait for another run on the folder instead of stopping
  const char* convertTo = nullptr;      // --convert-pages, the folder to write .npy pages into; none: a run
};

// True when the argument count (program name included) is one the driver runs
// with: the name followed by a non-zero even number of arguments.
bool isRunnableArgumentCount(int argc);

// The usage mistake of a command line whose argument count is not runnable:
// throws VintrelError with status 2, "no options given: ..." for none, else
// naming the argument at fault when it can be told:
//   "\"--top=3\" is a flag and its value in one argument: write --top 3"
//   "\"-r\" has no value: every option is a flag followed by its value"
//   "5 arguments, an odd number: every option is a flag followed by its value"
[[noreturn]] void throwWrongArgumentCount(int argc, const char* const* argv);

// Fills `settings` from argv[1..argc-1], read as flag/value pairs by position;
// the last occurrence of a flag wins. Flags are matched exactly. Each value is
// checked whole (no blanks, no trailing text). Text values borrow argv's
// strings. Throws VintrelError with status 2 at the first flag that is no
// option ("unknown option \"--range\"; did you mean \"-r\"?") or value that
// does not pass ("-p needs a whole number from 1 to 2147483647: got \"0\"").
void parseOptions(int argc, const char* const* argv, Settings& settings);

// When the command line is "-h" or "--help" alone, writes the help text
// (printHelp); when it is "--version" alone, "vintrel <version>". Returns
// whether it wrote either.
bool printStandAlone(int argc, const char* const* argv, std::ostream& out);

// A whole decimal number of `text` (an optional sign, then digits only) from
// `min` to `max`. Throws VintrelError with status 2 otherwise:
//   "<flag> needs a whole number from <min> to <max>: got \"<text>\""
std::int64_t parseWholeNumber(const char* flag, const char* text, std::int64_t min, std::int64_t max);

// The seed of --seed: a whole decimal number from 0 to 2^64-1, digits only.
// Throws VintrelError with status 2 otherwise:
//   "--seed needs a whole number from 0 to 18446744073709551615: got \"<text>\""
std::uint64_t parseSeed(const char* text);

// The bound of --max-memory in bytes: a whole number of MiB from 1 to
// 8796093022207 (2^43 - 1, so that the bytes fit 64 bits), digits only. Throws
// VintrelError with status 2 otherwise:
//   "--max-memory needs a whole number of MiB from 1 to 8796093022207: got \"<text>\""
std::int64_t parseMaxMemory(const char* text);

// The thread count of --threads: a whole decimal number from 1 to
// kMaxThreads. Throws VintrelError with status 2 otherwise:
//   "--threads needs a whole number from 1 to 1024: got \"<text>\""
constexpr int kMaxThreads = 1024;
int parseThreads(const char* text);

// The value of --progress: "0" or "1". Throws VintrelError with status 2
// otherwise: "--progress needs 0 or 1: got \"<text>\"".
int parseProgressMode(const char* text);

// The value of --wait: "0" (false) or "1" (true). Throws VintrelError with
// status 2 otherwise: "--wait needs 0 or 1: got \"<text>\"".
bool parseWait(const char* text);

// The largest database size taken: every whole number up to it is exact in a
// double.
inline constexpr double kMaxDatabaseSize = 9007199254740992.0;  // 2^53

// Checks -n (`dbSize`) and -z (`sampleSize`) of a threshold estimate: both
// whole numbers with 2 <= sampleSize <= dbSize <= kMaxDatabaseSize (a sample
// needs two series for a nearest neighbour). Throws VintrelError with status 2:
//   "-n and -z must be whole numbers with 2 <= -z <= -n: got -n <n> -z <z>"
//   "-n <n> is too large: at most 9007199254740992 series"
void checkSampleSizes(double dbSize, double sampleSize);

// The checks that look at more than one value, after parseOptions: -f given,
// for -t 0 -n and -z (checkSampleSizes), --top only with -t 1, and the
// options of window mode.
// Throws the first failing check's VintrelError (status 2); for a missing -f:
//   "no database folder given: name it with -f <folder>/, the folder text ending in '/'"
// and for window mode:
//   "--step is an option of window mode: give --window L as well" (likewise
//   --znorm, --exclusion, --recording)
//   "--top is for -t 1 only: got -t <t>"
void checkSettings(const Settings& settings);

// The window mode of checked settings: off without --window; the recording is
// the pages of -f and -p unless --recording names a file; E defaults to L.
WindowMode windowModeOf(const Settings& settings);

// Writes the 13 lines of the usage text, the last one empty.
void printUsage(std::ostream& out);

// Writes the usage text, then one line for each option it does not list and
// notes on what it leaves out.
void printHelp(std::ostream& out);

}  // namespace vintrel
