#include "driver/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/error.h"
#include "base/memory_bound.h"

namespace vintrel {

bool isRunnableArgumentCount(int argc) { return argc >= 2 && argc % 2 == 1; }

void parseOptions(int argc, const char* const* argv, Settings& settings) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const char* flag = argv[i];
    const char* value = argv[i + 1];
    if (std::strcmp(flag, "-t") == 0) {
      settings.runType = std::atoi(value);
    } else if (std::strcmp(flag, "-r") == 0) {
      settings.threshold = std::atof(value);
    } else if (std::strcmp(flag, "-d") == 0) {
      settings.numDiscords = std::atof(value);
    } else if (std::strcmp(flag, "-f") == 0) {
      settings.folder = value;
    } else if (std::strcmp(flag, "-p") == 0) {
      settings.numPages = static_cast<int>(std::atol(value));
    } else if (std::strcmp(flag, "-n") == 0) {
      settings.dbSize = std::atof(value);
    } else if (std::strcmp(flag, "-s") == 0) {
      settings.sText = value;
    } else if (std::strcmp(flag, "-z") == 0) {
      settings.sampleSize = std::atof(value);
    } else if (std::strcmp(flag, "--seed") == 0) {
      settings.seedText = value;
    } else if (std::strcmp(flag, "--max-memory") == 0) {
      settings.maxMemoryText = value;
    } else if (std::strcmp(flag, "--progress") == 0) {
      settings.progressText = value;
    } else if (std::strcmp(flag, "--plot") == 0) {
      settings.plotPath = value;
    } else if (std::strcmp(flag, "--threads") == 0) {
      settings.threadsText = value;
    }
  }
}

std::uint64_t parseSeed(const char* text) {
  const char* const end = text + std::strlen(text);
  std::uint64_t seed = 0;
  const auto r = std::from_chars(text, end, seed);
  if (r.ec != std::errc() || r.ptr != end || *text < '0' || *text > '9') {
    std::string message = "--seed needs a whole number from 0 to 18446744073709551615: got ";
    message += quoteForMessage(text);
    throw VintrelError(message, kExitCommandLine);
  }
  return seed;
}

std::int64_t parseMaxMemory(const char* text) {
  if (text == nullptr) return defaultMemoryBound();
  constexpr std::int64_t kMaxMiB = (std::int64_t{1} << 43) - 1;
  const char* const end = text + std::strlen(text);
  std::int64_t mib = 0;
  const auto r = std::from_chars(text, end, mib);
  if (r.ec != std::errc() || r.ptr != end || *text < '0' || *text > '9' || mib < 1 || mib > kMaxMiB) {
    std::string message = "--max-memory needs a whole number of MiB from 1 to 8796093022207: got ";
    message += quoteForMessage(text);
    throw VintrelError(message, kExitCommandLine);
  }
  return mib << 20;
}

int parseThreads(const char* text) {
  const char* const end = text + std::strlen(text);
  int threads = 0;
  const auto r = std::from_chars(text, end, threads);
  if (r.ec != std::errc() || r.ptr != end || *text < '0' || *text > '9' || threads < 1 || threads > kMaxThreads) {
    std::string message = "--threads needs a whole number from 1 to ";
    message += std::to_string(kMaxThreads);
    message += ": got ";
    message += quoteForMessage(text);
    throw VintrelError(message, kExitCommandLine);
  }
  return threads;
}

int parseProgressMode(const char* text) {
  if (std::strcmp(text, "0") == 0) return kProgressOff;
  if (std::strcmp(text, "1") == 0) return kProgressOn;
  std::string message = "--progress needs 0 or 1: got ";
  message += quoteForMessage(text);
  throw VintrelError(message, kExitCommandLine);
}

int discordCountOf(double value) {
  if (std::isnan(value)) return 0;
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  if (value >= static_cast<double>(kMax)) return kMax;
  if (value <= static_cast<double>(kMin)) return kMin;
  return static_cast<int>(value);
}

namespace {

bool isWhole(double x) { return std::isfinite(x) && std::floor(x) == x; }

}  // namespace

void checkSampleSizes(double dbSize, double sampleSize) {
  if (!isWhole(dbSize) || !isWhole(sampleSize) || !(2 <= sampleSize) || !(sampleSize <= dbSize)) {
    std::string message = "-n and -z must be whole numbers with 2 <= -z <= -n: got -n ";
    message += shortestText(dbSize);
    message += " -z ";
    message += shortestText(sampleSize);
    throw VintrelError(message, kExitCommandLine);
  }
  if (dbSize > kMaxDatabaseSize) {
    std::string message = "-n ";
    message += shortestText(dbSize);
    message += " is too large: at most 9007199254740992 series";
    throw VintrelError(message, kExitCommandLine);
  }
}

RunSettings checkSettings(const Settings& settings) {
  RunSettings run;
  if (settings.progressText != nullptr) run.progressMode = parseProgressMode(settings.progressText);
  if (settings.folder == nullptr) {
    throw VintrelError("no database folder given: name it with -f <folder>/, the folder text ending in '/'",
                       kExitCommandLine);
  }
  run.maxMemory = parseMaxMemory(settings.maxMemoryText);
  if (settings.threadsText != nullptr) run.threads = parseThreads(settings.threadsText);
  if (settings.runType == 0) {
    if (settings.seedText != nullptr) run.seed = parseSeed(settings.seedText);
    checkSampleSizes(settings.dbSize, settings.sampleSize);
  }
  run.numDiscords = discordCountOf(settings.numDiscords);
  return run;
}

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

}  // namespace vintrel
