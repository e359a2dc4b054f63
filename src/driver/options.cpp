/*
 * Turns the command line into checked settings by way of one table, kOptions, whose rows pair a
 * flag with a function that reads its value and stores it. parseOptions walks argv in flag/value
 * pairs and hands each value to its row; the same table feeds the help text, the suggestion for a
 * misspelt flag and the message for a missing value. Checking has two stages: single values while
 * parsing, then relations between values in checkSettings, after which windowModeOf fills in
 * window mode's defaults. The argument count must be checked before parseOptions, which leaves an
 * unpaired last argument unread. Text settings point into argv, so argv must outlive them.
 */
#include "driver/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

#ifndef VINTREL_VERSION
#error "VINTREL_VERSION names the version of the build"
#endif

namespace vintrel {

namespace {

// The int options are parsed in 64 bits against these limits, so the casts to int in the table
// cannot lose anything.
constexpr std::int64_t kIntMin = std::numeric_limits<int>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// 2^53 converts exactly both ways, so -n and -z can be parsed as integers and stored as doubles
// without rounding.
constexpr auto kMaxSize = static_cast<std::int64_t>(kMaxDatabaseSize);
// 2^30 here and 2^40 below are written out in the help lines of --window, --step and --exclusion,
// so a change of either limit needs a change there too.
constexpr std::int64_t kMaxWindow = std::int64_t{1} << 30;
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 40;

// Builds the one form of message for a refused value: flag, what it needs, and the text as given.
// Being [[noreturn]], it lets parseWait and parseProgressMode end on it without a return.
[[noreturn]] void throwBadValue(const char* flag, const std::string& needs, const char* text) {
  std::string message = flag;
  message += " needs ";
  message += needs;
  message += ": got ";
  message += quoteForMessage(text);
  throw VintrelError(message, kExitCommandLine);
}

// A finite decimal number >= 0 (optional sign, digits with an optional point,
// optional exponent), all of `text`.
double parseRange(const char* flag, const char* text) {
  const char* const end = text + std::strlen(text);
  const char* p = text;
  if (p != end && *p == '+') ++p;  // from_chars reads no '+'
  double value = 0.0;
  // from_chars ignores the locale, so the decimal point is a '.' everywhere. It also reads "inf"
  // and "nan", which the isfinite test below turns away.
  auto r = std::from_chars(p, end, value, std::chars_format::general);
  // A number below the smallest double is 0, as in a page; one above the
  // largest stays out of range.
  if (r.ec == std::errc::result_out_of_range && r.ptr == end && std::fabs(std::strtod(p, nullptr)) < 1.0) {
    // "1e-400" is out of range, but strtod gives a result below 1, so it counts as 0 and the error
    // is cleared. For "1e400" strtod gives infinity, the error stays, and the value is refused
    // below.
    value = 0.0;
    r.ec = std::errc();
  }
  // Once a leading '+' is skipped a second sign has to be refused by hand: "+-0" would otherwise
  // be read as -0, which is not below 0 and would pass. A plain "-0" is accepted, "-1" fails on
  // value < 0, and trailing text fails on r.ptr != end.
  if (p == end || *p == '+' || (p != text && *p == '-') || r.ec != std::errc() || r.ptr != end ||
      !std::isfinite(value) || value < 0.0) {
    throwBadValue(flag, "a finite decimal number >= 0", text);
  }
  return value == 0.0 ? 0.0 : value;  // -0 is 0
}

// --column: a whole number from 1 is the column's number, any other text
// its name in the header.
void readColumn(const char* flag, const char* text, Settings& s) {
  const std::string_view t = text;
  // Digits alone always mean a number, so "0" is refused by the range from 1 rather than looked up
  // as a name, while "2a" is a name. Both fields are set in either case, so that a later --column
  // fully replaces an earlier one.
  if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    s.column = parseWholeNumber(flag, text, 1, kIntMax);
    s.columnName = nullptr;
    return;
  }
  // A leading sign is refused here because "-1" or "+2" would otherwise pass silently as a column
  // name.
  if (t.empty() || t.front() == '-' || t.front() == '+') {
    throwBadValue(flag, "a column number from 1 or a name of the recording's header", text);
  }
  s.columnName = text;
  s.column = 0;
}

// --rate: samples a second, a finite decimal number above 0.
double parseRate(const char* flag, const char* text) {
  double rate = 0;
  // The error of parseRange is dropped because its text says ">= 0". The rate then stays 0 and the
  // test below reports the stricter rule, the same way as for "0" or a number too small for a
  // double.
  try {
    rate = parseRange(flag, text);
  } catch (const VintrelError&) {
  }
  if (!(rate > 0)) throwBadValue(flag, "a finite decimal number > 0", text);
  return rate;
}

// One option of the command line: a flag followed by its value.
struct Option {
  const char* flag;
  // Also a spelling that nearestOption compares with, so its wording decides which wrong flags get
  // a suggestion.
  const char* value;  // the value as the help text names it
  const char* help;   // its line in the help text; null for the options of the usage text
  void (*read)(const char* flag, const char* text, Settings& s);  // checks the value whole and stores it
};

// clang-format off
const Option kOptions[] = {
  {"-t", "<type>", nullptr, [](const char* f, const char* v, Settings& s) { s.runType = static_cast<int>(parseWholeNumber(f, v, kIntMin, kIntMax)); }},
  {"-r", "<range>", nullptr, [](const char* f, const char* v, Settings& s) { s.threshold = parseRange(f, v); s.rangeGiven = true; }},
  {"-d", "<count>", nullptr, [](const char* f, const char* v, Settings& s) { s.numDiscords = static_cast<int>(parseWholeNumber(f, v, 0, kIntMax)); }},
  {"-f", "<folder>/", nullptr, [](const char*, const char* v, Settings& s) { s.folder = v; }},
  {"-p", "<pages>", nullptr, [](const char* f, const char* v, Settings& s) { s.numPages = static_cast<int>(parseWholeNumber(f, v, 1, kIntMax)); }},
  {"-n", "<size>", nullptr, [](const char* f, const char* v, Settings& s) { s.dbSize = static_cast<double>(parseWholeNumber(f, v, 0, kMaxSize)); }},
  {"-z", "<sample>", nullptr, [](const char* f, const char* v, Settings& s) { s.sampleSize = static_cast<double>(parseWholeNumber(f, v, 0, kMaxSize)); }},
  {"-s", "<text>", "accepted and ignored", [](const char*, const char* v, Settings& s) { s.sText = v; }},
  {"--seed", "<n>", "-t 0: seeds the sample, 0 to 18446744073709551615; default the calendar time", [](const char*, const char* v, Settings& s) { s.seed = parseSeed(v); }},
  {"--threads", "<n>", "threads to use, 1 to 1024; default all hardware threads", [](const char*, const char* v, Settings& s) { s.threads = parseThreads(v); }},
  {"--max-memory", "<MiB>", "bound on the candidate memory, the sample or the listed series; default half the physical memory", [](const char*, const char* v, Settings& s) { s.maxMemory = parseMaxMemory(v); }},
  {"--progress", "0|1", "progress line on standard error; default on only when that is a terminal", [](const char*, const char* v, Settings& s) { s.progressMode = parseProgressMode(v); }},
  {"--top", "<K>", "-t 1: the K series farthest from their nearest neighbours, exactly; -r is then only the first range tried", [](const char* f, const char* v, Settings& s) { s.top = parseWholeNumber(f, v, 1, kInt64Max); }},
  {"--plot", "<file.svg>", "after the run, an SVG figure: -t 1 the top discords, -t 0 the sampled distances", [](const char*, const char* v, Settings& s) { s.plotPath = v; }},
  {"--window", "<L>", "window mode: the series are the windows of L samples (2 to 1073741824) of one recording", [](const char* f, const char* v, Settings& s) { s.window = parseWholeNumber(f, v, 2, kMaxWindow); }},
  {"--step", "<S>", "window mode: samples between window starts, 1 to 1099511627776; default 1", [](const char* f, const char* v, Settings& s) { s.step = parseWholeNumber(f, v, 1, kMaxSamples); }},
  {"--znorm", "0|1", "window mode: 1 compares z-normalised windows (default), 0 the plain values", [](const char* f, const char* v, Settings& s) { s.znorm = static_cast<int>(parseWholeNumber(f, v, 0, 1)); }},
  {"--exclusion", "<E>", "window mode: windows less than E samples apart are no neighbours, 0 to 1099511627776; default L", [](const char* f, const char* v, Settings& s) { s.exclusion = parseWholeNumber(f, v, 0, kMaxSamples); }},
  {"--recording", "<file>", "window mode: the recording is this text or .npy file instead of the pages of -f", [](const char*, const char* v, Settings& s) { s.recordingPath = v; }},
  {"--column", "<N|name>", "window mode: the column of a CSV or .npy recording to read, by number from 1, or a CSV header's name", [](const char* f, const char* v, Settings& s) { readColumn(f, v, s); }},
  {"--rate", "<Hz>", "window mode: samples a second; starts are also given in seconds", [](const char* f, const char* v, Settings& s) { s.rate = parseRate(f, v); }},
  {"--table", "<file>", "the results as a table, one row each: CSV with a header, or JSON when the name ends in .json", [](const char*, const char* v, Settings& s) { s.tablePath = v; }},
  {"--wait", "0|1", "1: wait for another run on the folder instead of stopping; default 0", [](const char*, const char* v, Settings& s) { s.wait = parseWait(v); }},
  {"--convert-pages", "<folder>/", "instead of a run: writes the text pages of -f and -p as .npy pages TS0.npy ... into this other folder", [](const char*, const char* v, Settings& s) { s.convertTo = v; }},
};
// clang-format on

// The flags that stand alone on a command line instead of taking a value.
constexpr const char* kStandAlone[] = {"-h", "--help", "--version"};

// Lower-case letters, digits and inner dashes of a flag or value name, without
// its leading dashes and brackets: "--Max-Memory" -> "max-memory".
std::string nameOf(std::string_view text) {
  while (!text.empty() && text.front() == '-') text.remove_prefix(1);
  // Characters outside the kept set vanish without leaving a gap: "<folder>/" becomes "folder" and
  // "<N|name>" becomes "nname". Text made only of dashes gives an empty name.
  std::string name;
  for (const char c : text) {
    // The cast is needed because isalnum and tolower are undefined for negative values, which a
    // plain char can hold for bytes above 127.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return name;
}

// Levenshtein distance: insertions, deletions and substitutions of one byte.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // One row of the distance table is enough: after step i, row[j] is the distance between the
  // first i bytes of `a` and the first j bytes of `b`. It starts as the row for an empty `a`,
  // where j insertions are needed.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at j - 1, which row[j - 1] no longer holds once it has been
    // overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The cheapest of deleting a[i - 1], inserting b[j - 1], or pairing the two at no cost when
      // they are equal. "thread" against "threads" ends at 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The option whose flag or value name is nearest to `flag`, when it is close:
// at most a third of the longer name changed ("--thread", "-P", "--range" for
// -r <range>). Null when none is.
const Option* nearestOption(const char* flag) {
  const std::string typed = nameOf(flag);
  const Option* best = nullptr;
  std::size_t bestDistance = 0;
  for (const Option& o : kOptions) {
    for (const char* candidate : {o.flag, o.value}) {
      const std::string name = nameOf(candidate);
      // An empty name is skipped, so a flag such as "--" gets no suggestion.
      if (name.empty() || typed.empty()) continue;
      const std::size_t d = editDistance(typed, name);
      // "--thread" against "threads" has d = 1, and 3 <= 7 passes. A one-letter flag needs an
      // exact match with a one-letter name, since 3 <= 1 fails. The strict d < bestDistance keeps
      // the earlier row on a tie: "--folder" matches the value names of both -f and
      // --convert-pages, and -f is suggested.
      if (3 * d <= std::max(typed.size(), name.size()) && (best == nullptr || d < bestDistance)) {
        best = &o;
        bestDistance = d;
      }
    }
  }
  return best;
}

// Tries the stand-alone flags first: they have no row in kOptions, so a misplaced --help would
// otherwise be reported as unknown.
[[noreturn]] void throwUnknownOption(const char* flag) {
  for (const char* alone : kStandAlone) {
    if (std::strcmp(flag, alone) == 0) {
      throw VintrelError(quoteForMessage(flag) + " stands alone: run vintrel " + flag, kExitCommandLine);
    }
  }
  std::string message = "unknown option " + quoteForMessage(flag);
  if (const Option* near = nearestOption(flag)) {
    message += "; did you mean \"";
    message += near->flag;
    message += "\"?";
  } else {
    message += "; vintrel --help lists the options";
  }
  throw VintrelError(message, kExitCommandLine);
}

}  // namespace

// Counts of 3, 5, 7 and so on pass: the program name plus whole pairs. The lower bound keeps out
// 1, which is odd but carries no options.
bool isRunnableArgumentCount(int argc) { return argc >= 2 && argc % 2 == 1; }

// Expects a count that isRunnableArgumentCount refused and throws on every path. The tests run
// from the most specific mistake to the least, so the bare count is reported only when no single
// argument explains it.
void throwWrongArgumentCount(int argc, const char* const* argv) {
  if (argc < 2) {
    throw VintrelError("no options given: a run needs at least -f <folder>/; vintrel --help lists the options",
                       kExitCommandLine);
  }
  // "--top=3" is a flag and its value in one argument.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::string_view::size_type eq = arg.find('=');
    // eq > 1 asks for at least one character between the dash and the '='. A value such as
    // "a=b.svg" is passed over because it has no leading dash.
    if (arg.starts_with("-") && eq != std::string_view::npos && eq > 1) {
      // Splits at the first '=' only, so "--plot=a=b.svg" is advised as "--plot a=b.svg".
      throw VintrelError(quoteForMessage(arg) + " is a flag and its value in one argument: write " +
                             std::string(arg.substr(0, eq)) + " " + std::string(arg.substr(eq + 1)),
                         kExitCommandLine);
    }
  }
  const char* last = argv[argc - 1];
  for (const char* alone : kStandAlone) {
    if (std::strcmp(last, alone) == 0) throwUnknownOption(last);  // "... stands alone: run vintrel --help"
  }
  // With an odd number of arguments, a last one that is itself a flag most likely lacks its value,
  // as in "-f a/ -r".
  const bool flag = std::any_of(std::begin(kOptions), std::end(kOptions),
                                [last](const Option& o) { return std::strcmp(o.flag, last) == 0; });
  if (flag) {
    throw VintrelError(quoteForMessage(last) + " has no value: every option is a flag followed by its value",
                       kExitCommandLine);
  }
  throw VintrelError(
      std::to_string(argc - 1) + " arguments, an odd number: every option is a flag followed by its value",
      kExitCommandLine);
}

void parseOptions(int argc, const char* const* argv, Settings& settings) {
  // The bound keeps argv[i + 1] inside the arguments. Pairing goes strictly by position: in "-r
  // -5" the "-5" is the value of -r, refused by its parser, and is never looked up as a flag.
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* flag = argv[i];
    const auto o = std::find_if(std::begin(kOptions), std::end(kOptions),
                                [flag](const Option& option) { return std::strcmp(option.flag, flag) == 0; });
    if (o == std::end(kOptions)) throwUnknownOption(flag);
    // Values are stored as they are read, so when a later pair throws, `settings` already holds
    // the earlier ones.
    o->read(o->flag, argv[i + 1], settings);
  }
}

// Has to be asked before the argument count is judged: a lone "--help" makes argc 2, which
// isRunnableArgumentCount refuses.
bool printStandAlone(int argc, const char* const* argv, std::ostream& out) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    printHelp(out);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    out << "vintrel " << VINTREL_VERSION << std::endl;
    return true;
  }
  return false;
}

std::int64_t parseWholeNumber(const char* flag, const char* text, std::int64_t min, std::int64_t max) {
  const char* const end = text + std::strlen(text);
  const char* digits = text != end && (*text == '+' || *text == '-') ? text + 1 : text;
  std::int64_t value = 0;
  // The empty case is tested apart because all_of is true for an empty range, which would let ""
  // and "-" through. Requiring digits throughout also stops "+-5".
  bool whole = digits != end && std::all_of(digits, end, [](char c) { return c >= '0' && c <= '9'; });
  if (whole) {
    // A '+' is skipped since from_chars does not read it; a '-' is left in so that the number is
    // negated while being read, which keeps the lowest 64-bit value readable.
    const auto r = std::from_chars(*text == '+' ? digits : text, end, value);
    // A number too large for 64 bits, such as 9223372036854775808, comes back as an error code and
    // is refused instead of wrapping.
    whole = r.ec == std::errc() && r.ptr == end && min <= value && value <= max;
  }
  if (!whole) throwBadValue(flag, "a whole number from " + std::to_string(min) + " to " + std::to_string(max), text);
  return value;
}

// Reads into an unsigned type because the upper half of the seeds does not fit the signed result
// of parseWholeNumber. For an unsigned type from_chars takes no '-', so "-1" is refused and not
// wrapped.
std::uint64_t parseSeed(const char* text) {
  const char* const end = text + std::strlen(text);
  std::uint64_t seed = 0;
  const auto r = std::from_chars(text, end, seed);
  if (r.ec != std::errc() || r.ptr != end || *text < '0' || *text > '9') {
    throwBadValue("--seed", "a whole number from 0 to 18446744073709551615", text);
  }
  return seed;
}

std::int64_t parseMaxMemory(const char* text) {
  // The largest count whose shift by 20 bits still fits: (2^43 - 1) * 2^20 = 2^63 - 2^20.
  constexpr std::int64_t kMaxMiB = (std::int64_t{1} << 43) - 1;
  const char* const end = text + std::strlen(text);
  std::int64_t mib = 0;
  const auto r = std::from_chars(text, end, mib);
  // The lower limit of 1 keeps 0 free in Settings to mean that no bound was given. Unlike
  // parseWholeNumber, this takes no leading '+'.
  if (r.ec != std::errc() || r.ptr != end || *text < '0' || *text > '9' || mib < 1 || mib > kMaxMiB) {
    throwBadValue("--max-memory", "a whole number of MiB from 1 to 8796093022207", text);
  }
  // MiB to bytes: 512 becomes 536870912.
  return mib << 20;
}

// The range starts at 1 because 0 threads stands for every hardware thread in Settings.
int parseThreads(const char* text) { return static_cast<int>(parseWholeNumber("--threads", text, 1, kMaxThreads)); }

// Compares the exact text, so "01" and "+1" are refused here, although --znorm, read by
// parseWholeNumber, takes them.
bool parseWait(const char* text) {
  if (std::strcmp(text, "0") == 0) return false;
  if (std::strcmp(text, "1") == 0) return true;
  throwBadValue("--wait", "0 or 1", text);
}

int parseProgressMode(const char* text) {
  if (std::strcmp(text, "0") == 0) return kProgressOff;
  if (std::strcmp(text, "1") == 0) return kProgressOn;
  throwBadValue("--progress", "0 or 1", text);
}

namespace {

// The isfinite test is needed because floor leaves infinity unchanged, so infinity would otherwise
// count as whole.
bool isWhole(double x) { return std::isfinite(x) && std::floor(x) == x; }

}  // namespace

void checkSampleSizes(double dbSize, double sampleSize) {
  // Also catches a missing -n or -z, since both default to 0 and 2 <= 0 fails.
  if (!isWhole(dbSize) || !isWhole(sampleSize) || !(2 <= sampleSize) || !(sampleSize <= dbSize)) {
    std::string message = "-n and -z must be whole numbers with 2 <= -z <= -n: got -n ";
    message += shortestText(dbSize);
    message += " -z ";
    message += shortestText(sampleSize);
    throw VintrelError(message, kExitCommandLine);
  }
  // Bounding dbSize is enough, as sampleSize is already known not to exceed it. The option table
  // holds -n to the same limit, so this matters for sizes that did not come through parseOptions.
  if (dbSize > kMaxDatabaseSize) {
    std::string message = "-n ";
    message += shortestText(dbSize);
    message += " is too large: at most 9007199254740992 series";
    throw VintrelError(message, kExitCommandLine);
  }
}

void checkSettings(const Settings& settings) {
  // Required in every mode, even when --recording names a file.
  if (settings.folder == nullptr) {
    throw VintrelError("no database folder given: name it with -f <folder>/, the folder text ending in '/'",
                       kExitCommandLine);
  }
  if (settings.runType == 0) checkSampleSizes(settings.dbSize, settings.sampleSize);
  if (settings.window == 0) {
    // An option counts as given when its field differs from its default in Settings. This works
    // because the parsers cannot return those defaults: --step starts at 1, --exclusion at 0, and
    // --rate is above 0. Thus "--znorm 1" without --window is refused too, though 1 is what window
    // mode would use anyway.
    const std::pair<const char*, bool> windowOnly[] = {
        {"--step", settings.step != 0},
        {"--znorm", settings.znorm != -1},
        {"--exclusion", settings.exclusion != -1},
        {"--recording", settings.recordingPath != nullptr},
        {"--column", settings.column != 0 || settings.columnName != nullptr},
        {"--rate", settings.rate > 0}};
    for (const auto& [flag, given] : windowOnly) {
      if (given) {
        throw VintrelError(std::string(flag) + " is an option of window mode: give --window L as well",
                           kExitCommandLine);
      }
    }
  }
  // runType defaults to 1, so --top without any -t passes.
  if (settings.top > 0 && settings.runType != 1) {
    throw VintrelError("--top is for -t 1 only: got -t " + std::to_string(settings.runType), kExitCommandLine);
  }
}

// Expects settings that passed checkSettings. Without --window it returns a WindowMode as
// constructed, with none of the fields below filled in.
WindowMode windowModeOf(const Settings& settings) {
  WindowMode mode;
  if (settings.window == 0) return mode;
  mode.shape.length = settings.window;
  // The markers for "not given" become real values here: --window 100 alone gives step 1, znorm
  // true (since -1 is not 0) and exclusion 100. An explicit --exclusion 0 stays 0, because the
  // test is >= 0.
  mode.shape.step = settings.step != 0 ? settings.step : 1;
  mode.shape.znorm = settings.znorm != 0;
  mode.exclusion = settings.exclusion >= 0 ? settings.exclusion : settings.window;
  mode.place.folder = settings.folder;
  mode.place.numPages = settings.numPages;
  mode.place.file = settings.recordingPath;
  mode.rate = settings.rate;
  mode.place.column = settings.column;
  mode.place.columnName = settings.columnName;
  return mode;
}

// Written by hand and not taken from kOptions. The options it lists are the rows with a null help;
// a new row with a null help would appear in neither text unless a line is added here.
void printUsage(std::ostream& out) {
  out << "vintrel -t <type> [options]" << std::endl;
  out << "\t type:" << std::endl;
  out << "\t      - 0 compute threshold" << std::endl;
  out << "\t      - 1 find discords" << std::endl;
  out << "\t      - 2 find the nearest neighbor to a set of timeseries. The indices of the time series are stored as "
         "column in <folder>/Output_indsNND"
      << std::endl;
  out << "\t options:" << std::endl;
  out << "\t -r   - threshold (used only with -t 1)" << std::endl;
  out << "\t -d   - number of discords to be detected on the sample" << std::endl;
  out << "\t -f   - folder for input/output files" << std::endl;
  out << "\t -p   - number of db pages(used only with -t 1)" << std::endl;
  out << "\t -n   - data base size" << std::endl;
  out << "\t -z   - sample size for computing the threshold" << std::endl;
  out << std::endl;
}

void printHelp(std::ostream& out) {
  printUsage(out);
  const auto line = [&out](const std::string& option, const char* help) {
    // Pads the option to 20 columns: "--threads <n>" has 13 characters and gets 7 blanks. Longer
    // texts such as "--convert-pages <folder>/" get a single blank; without the test the unsigned
    // subtraction would wrap to a huge count.
    out << "\t " << option << std::string(option.size() < 20 ? 20 - option.size() : 1, ' ') << "- " << help
        << std::endl;
  };
  out << "\t more options:" << std::endl;
  for (const Option& o : kOptions) {
    if (o.help != nullptr) line(std::string(o.flag) + " " + o.value, o.help);
  }
  // The stand-alone flags take no value and have no row in the table, so their lines are added by
  // hand.
  line("-h, --help", "this text");
  line("--version", "the version of vintrel");
  out << "\t notes:" << std::endl;
  out << "\t -t   - every whole number but 0 and 1 runs type 2, which reads <folder>/Output_indsNND.txt" << std::endl;
  out << "\t -p   - used by every run type: page files TS0.txt to TS<p-1>.txt of the folder, or TS0.npy to "
         "TS<p-1>.npy"
      << std::endl;
  out << "\t -f   - a folder named without its '/' is read as <folder>/ when no page file begins with its text"
      << std::endl;
}

}  // namespace vintrel
