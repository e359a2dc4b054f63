#include "driver/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "api/front_end.h"
#include "base/error.h"
#include "base/memory_bound.h"
#include "base/threads.h"
#include "driver/convert_pages.h"
#include "driver/progress.h"
#include "driver/results_table.h"
#include "driver/run_files.h"
#include "io/console.h"
#include "io/folder_lock.h"
#include "io/page_ledger.h"
#include "io/report_file.h"
#include "io/report_names.h"
#include "io/run_reports.h"
#include "pages/database_folder.h"
#include "pages/page_pass.h"
#include "pages/page_reader.h"
#include "recording/recording_reader.h"
#include "recording/window_ranks.h"

namespace vintrel {

namespace {

// The discords the console shows, and the figure draws.
constexpr std::size_t kShownDiscords = 10;

// The console shows ten discords; says where the others are.
void hintMoreThanShown(const DiscordResult& result, const std::string& folder) {
  const std::size_t n = result.discords.size();
  if (n <= kShownDiscords) return;
  std::cerr << "vintrel: " << n << " discords: the console shows the first 10, all " << n << " are in " << folder
            << kDiscordIndices << std::endl;
}

void hintDrawnSeed(std::uint64_t seed) {
  std::cerr << "vintrel: no --seed given: this sample was drawn with --seed " << seed << std::endl;
}

// Writes `text` to the device or pipe `path` (/dev/stdout), which cannot be
// replaced. Throws VintrelError "cannot write <kind> \"<path>\": <reason>".
void writeInPlace(const std::string& path, const std::string& text, const char* kind) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  if (out) out.flush();
  if (!out) {
    const int err = errno;
    throwSystemError(std::string("cannot write ") + kind + " " + quoteForMessage(path, 200), err, "write failed");
  }
}

// The figure of --plot or the table of --table: a file of its own is written
// under a temporary name and committed with the reports; a device or a pipe
// (/dev/stdout) cannot be replaced, and is written in place at the end.
class OptionOutput {
 public:
  // Creates the output's temporary unless `path` is a device or a pipe;
  // `kind` names it in messages ("plot file"). Throws as ReportFile does.
  OptionOutput(const char* path, const char* kind) : path_(path), kind_(kind) {
    struct stat st {};
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
    file_ = std::make_unique<ReportFile>(path, kind);
  }
  void write(const std::string& text) {
    if (!file_) return writeInPlace(path_, text, kind_);
    *file_ << text;
  }

 private:
  const char* path_;
  const char* kind_;
  std::unique_ptr<ReportFile> file_;
};

// The rows of the tables of each run type.
ResultTable discordTable(const DiscordResult& result) {
  ResultTable t;
  t.rows.assign(result.discords.begin(), result.discords.end());
  return t;
}

ResultTable sampledTable(const ThresholdResult& result) {
  ResultTable t;
  t.neighbours = false;
  for (std::size_t r = 0; r < result.sampleIndices.size(); ++r) {
    t.rows.push_back({result.sampleIndices[r], result.sampleDistances[r], kNoIndex});
  }
  return t;
}

ResultTable listedTable(const NeighbourResult& result) {
  ResultTable t;
  t.ranked = false;
  t.rows.assign(result.neighbours.begin(), result.neighbours.end());
  return t;
}

// Reads the start of the recording before any work, so that a file that
// cannot be one (its layout, its first values) stops the run at once, and
// tells of a header line that is skipped.
void probeRecording(RecordingPlace place) {
  place.ledger = nullptr;  // the first pass records the files
  RecordingReader reader(place);
  const auto tellHeader = [&reader] {
    if (!reader.header()) return;
    std::cerr << "vintrel: " << quoteForMessage(reader.files().front(), 200) << " begins with a header line, "
              << quoteForMessage(*reader.header(), 200) << ": it is skipped" << std::endl;
  };
  std::vector<double> values;
  try {
    reader.read(values, std::size_t{1} << 16);
  } catch (const VintrelError&) {
    tellHeader();  // the header's names help to choose a column
    throw;
  }
  tellHeader();
}

// The folder of the reports, the -f text up to its last '/': created when it
// is missing (a run on a --recording file) and its parent exists.
void makeReportFolder(const std::string& folder) {
  const std::string::size_type slash = folder.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string dir = folder.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return;  // a file of that name: creating the lock says so
  if (::mkdir(dir.c_str(), 0777) == 0) {
    std::cerr << "vintrel: created the folder " << quoteForMessage(dir + "/", 200) << " for the reports" << std::endl;
    return;
  }
  const int err = errno;
  if (err == ENOENT) {
    throw VintrelError("the folder " + quoteForMessage(dir + "/", 200) +
                       " of -f does not exist, nor does its parent: create them first");
  }
  throw VintrelError("cannot create the folder " + quoteForMessage(dir + "/", 200) + " of -f: " + systemReason(err));
}

}  // namespace

namespace {

// The command line's console: each line on standard output, each hint on
// standard error.
class StandardConsole : public Console {
 protected:
  void writeLine(const std::string& text) override { std::cout << text << std::endl; }
  void writeNotice(const std::string& text) override { std::cerr << "vintrel: " << text << std::endl; }
};

// Set once by main before the run: the command line ends the process as soon
// as its outputs are committed.
bool gEndProcessWhenDone = false;

// The end of a run that succeeded: its console lines are out, then its
// reports replace the previous ones.
void finishRun() {
  // Console lines lost on a full disk or a closed pipe must not pass for a
  // finished run.
  if (!std::cout.flush()) throw VintrelError("cannot write standard output", kExitFailure);
  commitReports();
  if (gEndProcessWhenDone) {
    std::cerr.flush();
    std::_Exit(kExitSuccess);
  }
}

}  // namespace

void runWorker(const Settings& settings, Ranks& ranks) {
  checkSettings(settings);
  const std::int64_t maxMemory = settings.maxMemory != 0 ? settings.maxMemory : defaultMemoryBound();
  setThreadCount(settings.threads);
  const int threads = threadCount();
  if (const int err = startThreads()) {
    std::cerr << "vintrel: cannot start " << threads << " threads: " << std::strerror(err) << "; running on one thread"
              << std::endl;
  }
  // Every page of this rank's share is there before any work starts, and
  // more pages than -p reads are pointed out (once).
  const std::string folderText = databaseFolder(settings.folder);
  const char* const folder = folderText.c_str();
  WindowMode window = windowModeOf(settings);
  window.place.folder = folder;
  PageLedger recordingFiles;  // the recording's files as the first pass found them
  window.place.ledger = &recordingFiles;
  const bool pages = window.place.file == nullptr;  // --recording reads no page file
  // A rank of window mode reads the recording from its start (a text) to its
  // windows; rank 0 checks it whole, as one process does, before it counts
  // the windows for all ranks (divideWindows).
  const PageShare share =
      window.on() ? PageShare{0, settings.numPages} : pageShareOf(settings.numPages, ranks.rank(), ranks.size());
  const bool checks = !window.on() || ranks.rank() == 0;
  // Every rank learns of a missing page before rank 0 creates any report, and
  // the first one is told, as one process checking the pages in order would.
  checkSharesInOrder(ranks, [&] {
    if (pages && checks) checkPageFiles(folderText, share.first, share.last);
    if (!pages && checks) checkReadableFile(window.place.file, "recording");
    if (window.on() && checks) probeRecording(window.place);
  });
  if (pages && ranks.rank() == 0 && pageFileExists(folderText, settings.numPages)) {
    std::cerr << "vintrel: warning: the folder holds more pages than -p " << settings.numPages << " reads: \""
              << pageFileName(folderText, settings.numPages) << "\" exists" << std::endl;
  }
  const bool plots = settings.plotPath != nullptr && (settings.runType == 0 || settings.runType == 1);
  checkRunFilesApart(settings, folderText);
  // The whole run holds the folder; its reports replace the previous ones
  // only at the end, once everything else has succeeded. Rank 0 writes them,
  // and holds the folder for all ranks. What a killed run left goes first.
  if (ranks.rank() == 0) {
    makeReportFolder(folderText);
    lockFolder(folder, settings.wait, std::cerr);
    removeLeftTemporaries(everyReportPath(folderText));
  }
  std::unique_ptr<OptionOutput> figure;
  if (plots && ranks.rank() == 0) figure = std::make_unique<OptionOutput>(settings.plotPath, "plot file");
  std::unique_ptr<OptionOutput> table;
  if (settings.tablePath != nullptr && ranks.rank() == 0) {
    table = std::make_unique<OptionOutput>(settings.tablePath, "table file");
  }
  // The table's text, from the rows of a finished run.
  const auto writeTable = [&](ResultTable rows) {
    if (!table) return;
    rows.windows = window.on();
    rows.step = window.shape.step;
    rows.rate = window.rate;
    table->write(tableIsJson(settings.tablePath) ? resultTableJson(rows) : resultTableCsv(rows));
  };
  if (window.on()) divideWindows(window, ranks);
  StandardConsole console;
  ProgressLine progressLine;
  const bool leader = ranks.rank() == 0;
  SearchSetting setting;
  setting.folder = folder;
  setting.numPages = settings.numPages;
  setting.maxMemory = maxMemory;
  setting.window = window;
  setting.ranks = &ranks;
  setting.passes = leader && progressShown(settings.progressMode) ? &progressLine : nullptr;
  // A discord run keeps the values of the discords its figure draws, and
  // the pages as its passes found them, for the figure's pass.
  PageLedger pagesSeen;
  setting.keptSeries = figure ? kShownDiscords : 0;
  setting.ledger = &pagesSeen;
  if (settings.runType == 0) {
    RunReports reports(console, folder, {kThresholdLog, kThresholdSample});
    setting.console = &reports;
    ThresholdOptions options;
    options.dbSize = static_cast<std::int64_t>(settings.dbSize);
    options.sampleSize = static_cast<std::int64_t>(settings.sampleSize);
    options.numDiscords = settings.numDiscords;
    options.seed = settings.seed;
    const ThresholdResult result = searchThreshold(setting, options);
    // Without --seed the run says which seed it drew, so that it can be
    // repeated.
    if (leader && result.drawnSeed) hintDrawnSeed(*result.drawnSeed);
    if (figure) figure->write(thresholdFigure(result));
    writeTable(sampledTable(result));
    finishRun();
  } else if (settings.runType == 1 && settings.top > 0) {
    RunReports reports(console, folder, {kDiscordRunLog, kMemoryLog, kDiscordValues, kDiscordIndices});
    setting.console = &reports;
    TopOptions options;
    options.k = settings.top;
    if (settings.rangeGiven) options.range = settings.threshold;
    options.seed = settings.seed;
    const DiscordResult result = searchTopDiscords(setting, options);
    // Rank 0 tells the hints and draws the figure.
    if (leader) {
      const std::string fewer = fewerThanAskedHint(settings.top, result.discords.size(), window.on());
      if (!fewer.empty()) std::cerr << "vintrel: " << fewer << std::endl;
      if (result.drawnSeed) hintDrawnSeed(*result.drawnSeed);
      hintMoreThanShown(result, folderText);
      if (figure) figure->write(discordsFigure(result, setting, pagesSeen, settings.top));
      writeTable(discordTable(result));
    }
    finishRun();
  } else if (settings.runType == 1) {
    console.line("Threshold = ", settings.threshold);
    RunReports reports(console, folder, {kDiscordRunLog, kMemoryLog, kDiscordValues, kDiscordIndices});
    setting.console = &reports;
    RangeOptions options;
    options.range = settings.threshold;
    options.numDiscords = settings.numDiscords;
    const DiscordResult result = searchDiscords(setting, options);
    if (leader) {
      if (result.discords.empty()) {
        std::cerr << "vintrel: no discord at range " << settings.threshold
                  << ": ask for the most unusual series with --top K, or give a smaller -r" << std::endl;
      }
      hintMoreThanShown(result, folderText);
      if (figure) figure->write(discordsFigure(result, setting, pagesSeen, 0));
      writeTable(discordTable(result));
    }
    finishRun();
  } else {
    RunReports reports(console, folder, {kNeighbourReport});
    setting.console = &reports;
    writeTable(listedTable(searchNeighbours(setting)));
    finishRun();
  }
}

void endProcessWhenDone() { gEndProcessWhenDone = true; }

void runCommandLine(int argc, const char* const* argv, Ranks& ranks) {
  // A text lost on a full disk or a closed pipe is a failure.
  const auto written = [] {
    if (!std::cout.flush()) throw VintrelError("cannot write standard output", kExitFailure);
  };
  if (printStandAlone(argc, argv, std::cout)) return written();
  if (!isRunnableArgumentCount(argc)) {
    printUsage(std::cout);
    written();
    throwWrongArgumentCount(argc, argv);
  }
  Settings settings;
  parseOptions(argc, argv, settings);
  if (settings.convertTo != nullptr) return convertPages(settings, std::cout, ranks);
  runWorker(settings, ranks);
}

namespace {

// The panel of the discord of rank r: its rank, index, neighbour and distance.
DiscordPanel rankedPanel(const DiscordResult& result, std::size_t r) {
  DiscordPanel p;
  p.rank = static_cast<std::int64_t>(r);
  p.discord = result.discords[r];
  return p;
}

// Window mode's panels: each discord's window in the stretch of the
// recording from L samples before it to L after it, read in one pass.
std::vector<DiscordPanel> windowPanels(const DiscordResult& result, const WindowMode& mode, std::size_t count) {
  const std::int64_t L = mode.shape.length;
  const std::size_t n = std::min(count, result.discords.size());
  std::vector<DiscordPanel> panels(n);
  for (std::size_t r = 0; r < n; ++r) {
    DiscordPanel& p = panels[r];
    p = rankedPanel(result, r);
    p.start = mode.start(p.discord.index);
    p.nnStart = p.discord.neighbour == kNoIndex ? kNoIndex : mode.start(p.discord.neighbour);
    p.contextFirst = std::max<std::int64_t>(0, p.start - L);
    p.windowFrom = p.start - p.contextFirst;
    p.windowLength = L;
  }
  if (n == 0) return panels;
  RecordingReader reader(mode.place);
  std::vector<double> chunk;
  std::int64_t at = 0;  // the sample chunk[0] is
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  for (;;) {
    chunk.clear();
    const std::size_t got = reader.read(chunk, kChunk);
    const std::int64_t end = at + static_cast<std::int64_t>(got);
    for (DiscordPanel& p : panels) {
      const std::int64_t from = std::max(p.contextFirst, at);
      const std::int64_t to = std::min(p.start + 2 * L, end);
      for (std::int64_t i = from; i < to; ++i)
        p.series.push_back(static_cast<float>(chunk[static_cast<std::size_t>(i - at)]));
      if (p.nnStart == kNoIndex) continue;
      // The neighbour's window.
      for (std::int64_t i = std::max(p.nnStart, at); i < std::min(p.nnStart + L, end); ++i)
        p.neighbour.push_back(static_cast<float>(chunk[static_cast<std::size_t>(i - at)]));
    }
    at = end;
    if (got < kChunk) break;
  }
  return panels;
}

}  // namespace

std::vector<DiscordPanel> discordPanels(const DiscordResult& result, const SearchSetting& setting, PageLedger& ledger,
                                        std::size_t count) {
  if (setting.window.on()) return windowPanels(result, setting.window, count);
  const std::size_t n = std::min(count, result.discords.size());
  std::vector<DiscordPanel> panels(n);
  std::vector<GlobalIndex> wanted;
  const auto width = static_cast<std::size_t>(result.width);
  for (std::size_t r = 0; r < n; ++r) {
    DiscordPanel& p = panels[r];
    p = rankedPanel(result, r);
    const float* values = result.values.data() + r * width;
    p.series.assign(values, values + width);
    if (p.discord.neighbour != kNoIndex) wanted.push_back(p.discord.neighbour);
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return panels;

  // The neighbours, ascending by index, out of the raw pages.
  const PageContainer found = readPageSeries(setting, wanted, ledger);
  for (DiscordPanel& p : panels) {
    if (p.discord.neighbour == kNoIndex) continue;
    const auto at = std::lower_bound(wanted.begin(), wanted.end(), p.discord.neighbour) - wanted.begin();
    if (static_cast<std::size_t>(at) >= found.size()) continue;
    const float* values = found.series(static_cast<std::size_t>(at));
    p.neighbour.assign(values, values + found.width());
  }
  return panels;
}

std::string discordsFigure(const DiscordResult& result, const SearchSetting& setting, PageLedger& ledger,
                           std::int64_t top) {
  DiscordFigure f;
  const WindowMode& w = setting.window;
  f.searched = w.on() && w.place.file != nullptr ? w.place.file : setting.folder;
  f.top = top;
  f.range = result.range;
  f.length = w.on() ? w.shape.length : 0;
  f.znorm = w.shape.znorm;
  f.rate = w.rate;
  return discordsSvg(discordPanels(result, setting, ledger), f);
}

std::string thresholdFigure(const ThresholdResult& result) {
  // The estimate's distances are floats, as the sample report writes them.
  const std::vector<float> distances(result.sampleDistances.begin(), result.sampleDistances.end());
  return histogramSvg(distances, static_cast<float>(result.threshold));
}

}  // namespace vintrel
