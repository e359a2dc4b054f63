// The command line: settings, option parsing, every check of the option
// values and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

namespace vintrel {

// One setting per option, with its value before parsing.
struct Settings {
  int runType = 1;                      // -t, atoi
  double threshold = 1.0;               // -r, atof
  double numDiscords = 0.0;             // -d, atof
  const char* folder = nullptr;         // -f, the argument text itself
  int numPages = 1;                     // -p, atol
  double dbSize = 0.0;                  // -n, atof
  const char* sText = nullptr;          // -s, kept for the threshold estimator, unused
  double sampleSize = 0.0;              // -z, atof
  const char* seedText = nullptr;       // --seed, the argument text itself (parseSeed)
  const char* maxMemoryText = nullptr;  // --max-memory, the argument text itself (parseMaxMemory)
  const char* progressText = nullptr;   // --progress, "0" or "1" (parseProgressMode); none: when stderr is a terminal
  const char* plotPath = nullptr;       // --plot, the SVG file to write after the run; none: no figure
  const char* threadsText = nullptr;    // --threads, the argument text itself (parseThreads)
};

// True when the argument count (program name included) is one the driver runs
// with: the name followed by a non-zero even number of arguments.
bool isRunnableArgumentCount(int argc);

// Fills `settings` from argv[1..argc-1], read as flag/value pairs by position.
// Flags are matched exactly; an unknown flag is skipped with its value; the
// last occurrence of a flag wins. Values convert as atoi/atol/atof do (a
// malformed number is never reported). Text values borrow argv's strings.
void parseOptions(int argc, const char* const* argv, Settings& settings);

// The seed of --seed: a whole decimal number from 0 to 2^64-1, digits only.
// Throws VintrelError with status 2 otherwise:
//   "--seed needs a whole number from 0 to 18446744073709551615: got \"<text>\""
std::uint64_t parseSeed(const char* text);

// The bound of --max-memory in bytes: a whole number of MiB from 1 to
// 8796093022207 (2^43 - 1, so that the bytes fit 64 bits), digits only; the
// default bound (half of the physical memory) when `text` is null. Throws
// VintrelError with status 2 otherwise:
//   "--max-memory needs a whole number of MiB from 1 to 8796093022207: got \"<text>\""
std::int64_t parseMaxMemory(const char* text);

// The thread count of --threads: a whole decimal number from 1 to
// kMaxThreads, digits only. Throws VintrelError with status 2 otherwise:
//   "--threads needs a whole number from 1 to 1024: got \"<text>\""
constexpr int kMaxThreads = 1024;
int parseThreads(const char* text);

// When the progress line is shown (--progress).
enum ProgressMode : int {
  kProgressAuto = -1,  // shown when standard error is a terminal
  kProgressOff = 0,
  kProgressOn = 1,
};

// The value of --progress: "0" or "1". Throws VintrelError with status 2
// otherwise: "--progress needs 0 or 1: got \"<text>\"".
int parseProgressMode(const char* text);

// The -d value truncated toward zero to an int; values beyond the int range
// are clamped to its ends and a value that is not a number gives 0.
int discordCountOf(double value);

// The largest database size taken: every whole number up to it is exact in a
// double.
inline constexpr double kMaxDatabaseSize = 9007199254740992.0;  // 2^53

// Checks -n (`dbSize`) and -z (`sampleSize`) of a threshold estimate: both
// whole numbers with 2 <= sampleSize <= dbSize <= kMaxDatabaseSize (a sample
// needs two series for a nearest neighbour). Throws VintrelError with status 2:
//   "-n and -z must be whole numbers with 2 <= -z <= -n: got -n <n> -z <z>"
//   "-n <n> is too large: at most 9007199254740992 series"
void checkSampleSizes(double dbSize, double sampleSize);

// The option values of a run, checked and converted.
struct RunSettings {
  int progressMode = kProgressAuto;
  std::int64_t maxMemory = 0;         // bytes
  int threads = 0;                    // 0: every hardware thread
  std::optional<std::uint64_t> seed;  // -t 0 only
  int numDiscords = 0;                // discordCountOf(-d)
};

// Every check of the command line before a run, in this order: --progress,
// -f given, --max-memory, --threads, and for -t 0 --seed, -n and -z. Throws
// the first failing check's VintrelError (status 2); for a missing -f:
//   "no database folder given: name it with -f <folder>/, the folder text ending in '/'"
RunSettings checkSettings(const Settings& settings);

// Writes the 13 lines of the usage text, the last one empty.
void printUsage(std::ostream& out);

}  // namespace vintrel
