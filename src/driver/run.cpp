#include "driver/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/memory_bound.h"
#include "base/threads.h"
#include "discords/top_discords.h"
#include "driver/convert_pages.h"
#include "driver/progress.h"
#include "driver/results_table.h"
#include "driver/run_files.h"
#include "io/console.h"
#include "io/folder_lock.h"
#include "io/page_ledger.h"
#include "io/report_file.h"
#include "io/run_reports.h"
#include "kernels/kernels.h"
#include "nnsearch/nearest_neighbor_finder.h"
#include "pages/database_folder.h"
#include "pages/page_pass.h"
#include "pages/page_reader.h"
#include "recording/recording_reader.h"
#include "threshold/sample_reader.h"

namespace vintrel {

namespace {

// The console shows ten discords; says where the others are.
void hintMoreThanShown(const DiscordDetector& detector) {
  const std::size_t n = detector.discordRecords().size();
  if (n <= 10) return;
  std::cerr << "vintrel: " << n << " discords: the console shows the first 10, all " << n << " are in "
            << detector.folderText() << kDiscordIndices << std::endl;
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
ResultTable discordTable(const DiscordDetector& detector) {
  ResultTable t;
  t.rows = detector.discordRecords();
  return t;
}

ResultTable sampledTable(const ThresholdEstimator& estimator) {
  ResultTable t;
  t.neighbours = false;
  for (std::size_t r = 0; r < estimator.sampledIndices().size(); ++r) {
    t.rows.push_back({estimator.sampledIndices()[r], estimator.sampledDistances()[r], kNoIndex});
  }
  return t;
}

ResultTable listedTable(const NearestNeighborFinder& finder) {
  ResultTable t;
  t.ranked = false;
  // The finder keeps squared distances.
  for (const ind_nndist& e : finder.neighbours()) t.rows.push_back({e.index, std::sqrt(e.distance), e.neighbour});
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
  PassListener* const listener = ranks.rank() == 0 && progressShown(settings.progressMode) ? &progressLine : nullptr;
  if (settings.runType == 0) {
    // Without --seed the calendar time seeds the sample (rank 0's, for every
    // rank); the run says which seed it drew, so that it can be repeated.
    std::uint64_t seed = settings.seed ? *settings.seed : static_cast<std::uint64_t>(std::time(nullptr));
    if (ranks.size() > 1 && !settings.seed) seed = broadcastValue(ranks, seed);
    RunReports reports(console, folder, {kThresholdLog, kThresholdSample});
    ThresholdConfig config;
    config.folder = folder;
    config.sText = settings.sText;
    config.dbSize = settings.dbSize;
    config.sampleSize = settings.sampleSize;
    config.numPages = settings.numPages;
    config.numDiscords = settings.numDiscords;
    config.seed = seed;
    config.maxMemory = maxMemory;
    config.window = window;
    config.listener = listener;
    auto estimator = std::make_unique<ThresholdEstimator>(config, reports, ranks);
    estimator->computeThreshold();
    console.line("Threshold = ", static_cast<double>(estimator->threshold()));
    if (ranks.rank() == 0 && !settings.seed) hintDrawnSeed(seed);
    if (figure) figure->write(thresholdFigure(*estimator));
    writeTable(sampledTable(*estimator));
    finishRun();
  } else if (settings.runType == 1 && settings.top > 0) {
    TopConfig config;
    config.folder = folder;
    config.k = settings.top;
    if (settings.rangeGiven) config.hint = settings.threshold;
    config.numPages = settings.numPages;
    config.seed = settings.seed;
    config.maxMemory = maxMemory;
    config.window = window;
    config.listener = listener;
    RunReports reports(console, folder, {kDiscordRunLog, kMemoryLog, kDiscordValues, kDiscordIndices});
    auto search = std::make_unique<TopDiscordSearch>(config, reports, ranks);
    search->findTopDiscords();
    const std::size_t found = search->detector().discordRecords().size();
    // Rank 0 tells the hints and draws the figure.
    if (ranks.rank() == 0) {
      const std::string fewer = fewerThanAskedHint(settings.top, found, window.on());
      if (!fewer.empty()) std::cerr << "vintrel: " << fewer << std::endl;
      if (search->drawnSeed()) hintDrawnSeed(*search->drawnSeed());
      hintMoreThanShown(search->detector());
      if (figure) figure->write(discordsFigure(search->detector(), settings.top));
      writeTable(discordTable(search->detector()));
    }
    finishRun();
  } else if (settings.runType == 1) {
    console.line("Threshold = ", settings.threshold);
    RunReports reports(console, folder, {kDiscordRunLog, kMemoryLog, kDiscordValues, kDiscordIndices});
    DiscordConfig config;
    config.folder = folder;
    config.numDiscords = settings.numDiscords;
    config.threshold = settings.threshold;
    config.numPages = settings.numPages;
    config.maxMemory = maxMemory;
    config.window = window;
    config.listener = listener;
    auto detector = std::make_unique<DiscordDetector>(config, reports, ranks);
    detector->findDiscords();
    if (ranks.rank() == 0) {
      if (detector->discordRecords().empty()) {
        std::cerr << "vintrel: no discord at range " << settings.threshold
                  << ": ask for the most unusual series with --top K, or give a smaller -r" << std::endl;
      }
      hintMoreThanShown(*detector);
      if (figure) figure->write(discordsFigure(*detector, 0));
      writeTable(discordTable(*detector));
    }
    finishRun();
  } else {
    RunReports reports(console, folder, {kNeighbourReport});
    auto finder = std::make_unique<NearestNeighborFinder>(folder, settings.numPages, 0, maxMemory, listener, reports,
                                                          window, ranks);
    finder->findNearestNeighbors();
    writeTable(listedTable(*finder));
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
DiscordPanel rankedPanel(const DiscordDetector& detector, std::size_t r) {
  DiscordPanel p;
  p.rank = static_cast<std::int64_t>(r);
  p.discord = detector.discordRecords()[r];
  return p;
}

// Window mode's panels: each discord's window in the stretch of the
// recording from L samples before it to L after it, read in one pass.
std::vector<DiscordPanel> windowPanels(const DiscordDetector& detector, std::size_t count) {
  const WindowMode& mode = detector.windowMode();
  const std::int64_t L = mode.shape.length;
  const std::size_t n = std::min(count, detector.discordRecords().size());
  std::vector<DiscordPanel> panels(n);
  for (std::size_t r = 0; r < n; ++r) {
    DiscordPanel& p = panels[r];
    p = rankedPanel(detector, r);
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

std::vector<DiscordPanel> discordPanels(const DiscordDetector& detector, std::size_t count) {
  if (detector.windowMode().on()) return windowPanels(detector, count);
  const std::size_t n = std::min(count, detector.discordRecords().size());
  std::vector<DiscordPanel> panels(n);
  std::vector<GlobalIndex> wanted;
  for (std::size_t r = 0; r < n; ++r) {
    DiscordPanel& p = panels[r];
    p = rankedPanel(detector, r);
    const float* values = detector.discordSeries().series(r);
    p.series.assign(values, values + detector.discordSeries().width());
    if (p.discord.neighbour != kNoIndex) wanted.push_back(p.discord.neighbour);
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (wanted.empty()) return panels;

  // The neighbours, ascending by index, out of the raw pages; the pass stops
  // once the last one is found.
  SampleScan scan;
  scan.ledger = &detector.ledger();
  PageContainer found;
  {
    PagePass pass("Plot", detector.folderText(), detector.pageCount(), detector.passListener());
    pass.readEach([&](std::int64_t k) { return extractSeriesFromPage(detector.folderText(), k, wanted, scan, found); },
                  [&] { return scan.position < wanted.size(); });
  }
  for (DiscordPanel& p : panels) {
    if (p.discord.neighbour == kNoIndex) continue;
    const auto at = std::lower_bound(wanted.begin(), wanted.end(), p.discord.neighbour) - wanted.begin();
    if (static_cast<std::size_t>(at) >= found.size()) continue;
    const float* values = found.series(static_cast<std::size_t>(at));
    p.neighbour.assign(values, values + found.width());
  }
  return panels;
}

std::string discordsFigure(const DiscordDetector& detector, std::int64_t top) {
  DiscordFigure f;
  const WindowMode& w = detector.windowMode();
  f.searched = w.on() && w.place.file != nullptr ? w.place.file : detector.folderText();
  f.top = top;
  f.range = detector.range();
  f.length = w.on() ? w.shape.length : 0;
  f.znorm = w.shape.znorm;
  f.rate = w.rate;
  return discordsSvg(discordPanels(detector), f);
}

std::string thresholdFigure(const ThresholdEstimator& estimator) {
  return histogramSvg(estimator.sampledDistances(), estimator.threshold());
}

}  // namespace vintrel
