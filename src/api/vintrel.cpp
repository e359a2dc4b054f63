/*
 * Checks a caller's source and options and runs the search through the entries of api/front_end.h.
 * Each search function builds a Run, whose constructor turns the Source into a folder, a window
 * mode or an array read as pages and then starts the threads; Run::setting() lends all this to the
 * entry. Meanwhile ListenerConsole and PassEvents carry console lines, hints and progress to the
 * caller's Listener, and PassEvents also looks at the cancel flag. The setting points into the
 * Run, and the Run into the Source, so each must outlive the one that borrows from it.
 */
#include "api/vintrel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "api/front_end.h"
#include "base/memory_bound.h"
#include "base/threads.h"
#include "io/console.h"
#include "io/report_file.h"
#include "io/report_names.h"
#include "pages/database_folder.h"
#include "pages/page_pass.h"
#include "pages/page_reader.h"
#include "recording/window_source.h"
#include "threshold/sample_reader.h"

namespace vintrel {

Source pageFolder(std::string folder, int numPages) {
  Source s;
  s.kind = Source::Kind::kPageFolder;
  s.path = std::move(folder);
  s.numPages = numPages;
  return s;
}

Source recordingFile(std::string path) {
  Source s;
  s.kind = Source::Kind::kRecordingFile;
  s.path = std::move(path);
  return s;
}

namespace {

// The pointer loses its element type here, so `type` must match it: the later reads cast back by
// it.
Source arrayOf(Source::Kind kind, const void* values, ValueType type, std::int64_t rows, std::int64_t width) {
  Source s;
  s.kind = kind;
  s.values = values;
  s.type = type;
  s.rows = rows;
  s.width = width;
  return s;
}

}  // namespace

Source seriesArray(const float* values, std::int64_t rows, std::int64_t width) {
  return arrayOf(Source::Kind::kSeriesArray, values, ValueType::kFloat32, rows, width);
}
Source seriesArray(const double* values, std::int64_t rows, std::int64_t width) {
  return arrayOf(Source::Kind::kSeriesArray, values, ValueType::kFloat64, rows, width);
}
// A width of 1 lets arrayBytes use rows * width for a recording as for an array of series.
Source recordingArray(const float* values, std::int64_t length) {
  return arrayOf(Source::Kind::kRecordingArray, values, ValueType::kFloat32, length, 1);
}
Source recordingArray(const double* values, std::int64_t length) {
  return arrayOf(Source::Kind::kRecordingArray, values, ValueType::kFloat64, length, 1);
}

namespace {

// The bounds the command line takes for the window settings.
constexpr std::int64_t kMaxWindow = std::int64_t{1} << 30;
// Bounds the step and the exclusion; kMaxWindow bounds the window length and also the width of an
// array's series.
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 40;

// For settings that do not fit. Bad values inside an array throw VintrelError directly, without
// this exit status.
[[noreturn]] void refuse(const std::string& message) { throw VintrelError(message, kExitCommandLine); }

// The position of the first of `count` values that is no float (NaN,
// infinite or beyond the float range), `count` when there is none. Looked
// for on all threads in blocks, each tested whole without a branch (it
// vectorises) and searched only when it holds one.
template <class T>
std::int64_t firstNonFloat(const T* values, std::int64_t count) {
  // The division rounds up so that a short last block is tested too: 40000 values make 3 blocks,
  // the last from 32768 to 39999. No values make no blocks, and the result is 0, which equals
  // count.
  constexpr std::int64_t kBlock = std::int64_t{1} << 14;
  const std::int64_t blocks = (count + kBlock - 1) / kBlock;
  const T limit = static_cast<T>(std::numeric_limits<float>::max());
  // The reduction takes the smallest position over all threads, so an error names the first bad
  // value however the blocks are shared out.
  std::int64_t bad = count;
#pragma omp parallel for schedule(static) reduction(min : bad) if (count > (std::int64_t{1} << 20))
  for (std::int64_t b = 0; b < blocks; ++b) {
    const std::int64_t from = b * kBlock;
    const std::int64_t to = std::min(count, from + kBlock);
    int outside = 0;
    // The comparison is negated on purpose: every comparison with NaN is false, so a test for >
    // limit would let a missing value pass.
    for (std::int64_t i = from; i < to; ++i) outside |= !(std::fabs(values[i]) <= limit);
    if (outside == 0) continue;
    for (std::int64_t i = from; i < to; ++i) {
      if (!(std::fabs(values[i]) <= limit)) {
        bad = std::min(bad, i);
        break;
      }
    }
  }
  return bad;
}

void checkWhole(const char* what, std::int64_t value, std::int64_t min, std::int64_t max) {
  if (value < min || value > max) {
    refuse(std::string(what) + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
           ": got " + std::to_string(value));
  }
}

// The console lines and hints of a search, to the listener; of its reports
// only the run log and the memory log are kept, for the result.
class ListenerConsole : public Console {
 public:
  explicit ListenerConsole(Listener* listener) : listener_(listener) {}

  void reportLine(const char* report, const std::string& text) override {
    // Compared as text, since a plain == on the two names could compare their addresses.
    if (std::string_view(report) == kDiscordRunLog) runLog.push_back(text);
    if (std::string_view(report) == kMemoryLog) memoryLog.push_back(text);
  }
  std::vector<std::string> runLog, memoryLog;

 protected:
  void writeLine(const std::string& text) override {
    if (listener_ != nullptr) listener_->consoleLine(text);
  }
  void writeNotice(const std::string& text) override {
    if (listener_ != nullptr) listener_->notice(text);
  }

 private:
  Listener* listener_;
};

// The passes' events to the listener, each pass told once with its size;
// and the cancel flag, looked at before every page or block and again once
// it is read, before its work; the scans of a page look at it too.
class PassEvents : public PassListener {
 public:
  PassEvents(const RunContext& context, std::uint64_t arrayBytes)
      : listener_(context.listener), cancel_(context.cancel), arrayBytes_(arrayBytes) {}

  // Only notes the pass. The listener is told later, by begin(), because blocksBegin may still
  // replace the page count by -1 and the bytes by its own total.
  void passBegins(const std::string& phase, const char* folder, std::int64_t numPages) override {
    checkCancel();
    phase_ = phase;
    pages_ = numPages;
    bytes_ = arrayBytes_;
    pending_ = true;
    // The files are asked for their sizes only when someone listens and the size is not already
    // known from an array.
    if (listener_ == nullptr || arrayBytes_ > 0 || folder == nullptr || *folder == '\0') return;
    for (std::int64_t k = 0; k < numPages; ++k) {
      struct stat st;
      // A file that cannot be looked up adds nothing and raises no error here: sizes of 100,
      // missing and 50 give 150.
      if (::stat(pageFileName(folder, k).c_str(), &st) == 0 && st.st_size > 0) {
        bytes_ += static_cast<std::uint64_t>(st.st_size);
      }
    }
  }
  void blocksBegin(std::uint64_t totalBytes) override {
    pages_ = -1;
    bytes_ = arrayBytes_ > 0 ? arrayBytes_ : totalBytes;
    begin();
  }
  // The flag is looked at first, so a cancelled run does not announce a page it will not read.
  void pageBegins(std::int64_t k) override {
    checkCancel();
    begin();
    if (listener_ != nullptr) listener_->pageBegins(k);
  }
  // The listener is told before the flag is looked at, so a page that was read is reported even
  // when the run stops right after it.
  void pageRead(std::int64_t k, std::uint64_t bytes) override {
    if (listener_ != nullptr) listener_->pageRead(k, bytes);
    checkCancel();
  }
  // A pass without pages, such as one over an array of 0 rows, has not been announced yet; begin()
  // does so here, before its end is told.
  void passEnds() override {
    begin();
    if (listener_ != nullptr) listener_->passEnds();
  }
  CancelFlag cancelFlag() const override { return CancelFlag(cancel_); }

 private:
  // Called for every page, but pending_ lets only the first call after passBegins through.
  void begin() {
    if (!pending_) return;
    pending_ = false;
    if (listener_ != nullptr) listener_->passBegins(phase_, pages_, bytes_);
  }
  void checkCancel() const { CancelFlag(cancel_).check(); }

  Listener* listener_;
  const std::atomic<bool>* cancel_;
  std::uint64_t arrayBytes_;
  std::string phase_;
  std::int64_t pages_ = 0;
  std::uint64_t bytes_ = 0;
  bool pending_ = false;
};

// One search's setting: its source as a database or a window mode, its
// threads, its console and its listener.
class Run {
 public:
  // The recording's path, the column name and the array are kept as pointers into `source`; only
  // the folder text is stored here. Throws when a setting does not fit, so a Run that exists has
  // passed these checks.
  Run(const Source& source, const WindowSettings& window, const RunContext& context)
      : threads_(context.threads),
        maxMemory_(context.maxMemory > 0 ? context.maxMemory : defaultMemoryBound()),
        console_(context.listener),
        events_(context, arrayBytes(source)),
        listener_(context.listener) {
    if (context.threads < 0)
      refuse("threads needs a whole number from 0 to 1024: got " + std::to_string(context.threads));
    if (context.maxMemory < 0)
      refuse("the memory bound needs 0 or more bytes: got " + std::to_string(context.maxMemory));
    // Only 0 means off. A negative length counts as window mode and is then refused by checkWhole,
    // not silently ignored.
    const bool windows = window.length != 0;
    if (windows) {
      checkWhole("the window length", window.length, 2, kMaxWindow);
      checkWhole("the window step", window.step, 1, kMaxSamples);
      // -1 stands for "as long as the window" and is resolved below, so it must get past the range
      // check.
      if (window.exclusion != -1) checkWhole("the exclusion", window.exclusion, 0, kMaxSamples);
    }
    switch (source.kind) {
      case Source::Kind::kPageFolder:
        if (source.numPages < 1) {
          refuse("the page count needs a whole number from 1 to 2147483647: got " + std::to_string(source.numPages));
        }
        folder_ = databaseFolder(source.path.c_str());
        numPages_ = source.numPages;
        checkPageFormat(folder_, 0, numPages_);
        if (windows) {
          // Points into folder_, which must not change after this, and which ties mode_ to this
          // Run object: a copy of the Run would still point at the first one's text.
          mode_.place.folder = folder_.c_str();
          mode_.place.numPages = numPages_;
        }
        break;
      case Source::Kind::kRecordingFile:
        if (!windows) refuse("a recording is searched by its windows: give the window length");
        mode_.place.file = source.path.c_str();
        break;
      case Source::Kind::kSeriesArray:
      case Source::Kind::kRecordingArray:
        checkArray(source, windows);
        break;
    }
    checkColumn(source, windows);
    if (windows) {
      mode_.shape.length = window.length;
      mode_.shape.step = window.step;
      mode_.shape.znorm = window.znorm;
      // Length 100 with exclusion -1 gives 100, while an explicit 0 stays 0.
      mode_.exclusion = window.exclusion >= 0 ? window.exclusion : window.length;
    }
    // One ledger for the life of the run, so in window mode a counting pass and the search after
    // it are given the same one.
    mode_.place.ledger = &ledger_;
    // A nonzero result is an error number. It costs speed only, as the results are the same at
    // every thread count, so it becomes a notice and not an exception.
    if (const int err = startThreads()) {
      if (listener_ != nullptr) {
        listener_->notice("cannot start " + std::to_string(threadCount()) + " threads: " + systemReason(err) +
                          "; running on one thread");
      }
    }
  }

  // The series (or windows) of an array source; -1 for files.
  std::int64_t arrayCount() const {
    if (seriesArray_) return memory_.rows;
    if (mode_.place.values == nullptr) return -1;
    return windowCount(mode_.place.count, mode_.shape);
  }
  // The series (or windows) of the source: an array's as they are, a
  // folder's or a file's counted by a pass over them.
  std::int64_t seriesCount() {
    // May cost a whole pass over the files, which the listener sees and the cancel flag can stop.
    // An array is answered from its stored size.
    if (const std::int64_t n = arrayCount(); n >= 0) return n;
    if (mode_.on()) return recordingWindows(mode_);
    // The wanted list is empty, so no series is kept and the pass serves only scan.linecounter. It
    // adds up because all pages share this one scan: pages of 100 and 50 series give 150.
    SampleScan scan;
    PageContainer none;
    PagePass pass("Count", folder(), numPages_, events());
    pass.readEach([&](std::int64_t k) { return extractSeriesFromPage(folder(), k, {}, scan, none); });
    return scan.linecounter;
  }
  const char* folder() const { return folder_.c_str(); }
  int numPages() const { return numPages_; }
  std::int64_t maxMemory() const { return maxMemory_; }
  Console& console() { return console_; }
  PassListener* events() { return &events_; }
  const WindowMode& window() const { return mode_; }
  // An array of series: the database in memory, read as pages.
  bool seriesOfArray() const { return seriesArray_; }
  // Null for a recording array too, whose values reach the search through mode_.place.
  const MemoryPages* memory() const { return seriesArray_ ? &memory_ : nullptr; }
  void notice(const std::string& line) const {
    if (listener_ != nullptr) listener_->notice(line);
  }

  // The setting of the search (front_end.h): this run's source, console
  // and listener, on one process.
  SearchSetting setting() {
    // keptSeries and ledger keep their defaults, so the result holds the values of every discord
    // and no ledger is copied out. Each call makes a new setting, but all of them point at the
    // same console_, events_ and memory_.
    SearchSetting s;
    s.folder = folder();
    s.numPages = numPages_;
    s.maxMemory = maxMemory_;
    s.window = mode_;
    s.memory = memory();
    s.console = &console_;
    s.passes = &events_;
    return s;
  }
  // The run log and memory log the search handed over, into its result.
  DiscordResult withLogs(DiscordResult result) const {
    // The search runs while the argument is evaluated, so its log lines are complete when this
    // body copies them.
    result.runLog = console_.runLog;
    result.memoryLog = console_.memoryLog;
    return result;
  }

 private:
  // Runs in the constructor's initialiser list, before checkArray has looked at the source.
  // Negative sizes are therefore raised to 0 first, as they would turn into huge unsigned numbers.
  // 3 rows of 4 floats give 48 bytes; a file source gives 0, which makes PassEvents ask the files
  // instead.
  static std::uint64_t arrayBytes(const Source& source) {
    if (source.kind != Source::Kind::kSeriesArray && source.kind != Source::Kind::kRecordingArray) return 0;
    const std::uint64_t size = source.type == ValueType::kFloat32 ? sizeof(float) : sizeof(double);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(source.rows, 0)) *
           static_cast<std::uint64_t>(std::max<std::int64_t>(source.width, 0)) * size;
  }

  // The column of a recording file or page folder, read by the recording's reader.
  void checkColumn(const Source& source, bool windows) {
    // Column 0 and an empty name mean no choice, which suits every kind of source; the rules below
    // hold only once a column is named.
    if (source.column == 0 && source.columnName.empty()) return;
    const bool text = source.kind == Source::Kind::kRecordingFile || source.kind == Source::Kind::kPageFolder;
    if (!text) refuse("a column is chosen in a recording file or page folder: an array has none");
    if (!windows) refuse("a column is chosen in a recording: give the window length");
    if (source.column != 0 && !source.columnName.empty()) refuse("a column is chosen by its number or by its name");
    if (source.column != 0) checkWhole("the column", source.column, 1, std::numeric_limits<int>::max());
    mode_.place.column = source.column;
    // An empty name is handed on as null. Otherwise the pointer leads into `source`.
    mode_.place.columnName = source.columnName.empty() ? nullptr : source.columnName.c_str();
  }

  // An array in memory is a recording, or a database of series read as
  // pages (MemoryPages).
  void checkArray(const Source& source, bool windows) {
    if (source.rows < 0) refuse("an array needs 0 or more rows: got " + std::to_string(source.rows));
    // A null pointer is accepted with 0 rows, since an empty array has nothing to read.
    if (source.values == nullptr && source.rows > 0) refuse("an array of values needs its values");
    const bool floats = source.type == ValueType::kFloat32;
    if (source.kind == Source::Kind::kRecordingArray) {
      if (!windows) refuse("a recording is searched by its windows: give the window length");
      // The values are not scanned here as those of a series array are: NaN in a recording leaves
      // out the windows that hold it and is no error.
      mode_.place.values = source.values;
      mode_.place.count = source.rows;
      mode_.place.floats = floats;
      return;
    }
    if (windows) refuse("window settings are for a recording: an array of series is searched series by series");
    checkWhole("the series width", source.width, 2, kMaxWindow);
    // Tested by division, because the product itself could overflow. The width is at least 2 after
    // the check above, so the divisor is never 0.
    if (source.rows > std::numeric_limits<std::int64_t>::max() / source.width) {
      refuse("an array of " + std::to_string(source.rows) + " series of " + std::to_string(source.width) +
             " values is too large");
    }
    const std::int64_t count = source.rows * source.width;
    // Reads one value for the error text. A float NaN stays NaN when widened, so isnan works for
    // both types.
    const auto valueAt = [&](std::int64_t i) {
      return floats ? static_cast<double>(static_cast<const float*>(source.values)[i])
                    : static_cast<const double*>(source.values)[i];
    };
    const std::int64_t bad = floats ? firstNonFloat(static_cast<const float*>(source.values), count)
                                    : firstNonFloat(static_cast<const double*>(source.values), count);
    // The flat position is split back into series and place: with width 8, position 21 is series
    // 2, position 5.
    if (bad < count) {
      throw VintrelError(
          "series " + std::to_string(bad / source.width) + " of the array holds " +
          (std::isnan(valueAt(bad)) ? std::string("a missing value") : "a value outside the float range") +
          " at position " + std::to_string(bad % source.width));
    }
    // From here on arrayCount(), memory() and seriesOfArray() treat the source as a database in
    // memory; a recording array has returned earlier and leaves this false.
    seriesArray_ = true;
    memory_.values = source.values;
    memory_.floats = floats;
    memory_.rows = source.rows;
    memory_.width = source.width;
    if (source.rowsPerPage < 0) refuse("rows per page needs 0 or more: got " + std::to_string(source.rowsPerPage));
    // 0 leaves the page size to memoryRowsPerPage, which goes by the width. It must be settled
    // before pageCount() is used below.
    memory_.rowsPerPage = source.rowsPerPage > 0 ? source.rowsPerPage : memoryRowsPerPage(source.width);
    // numPages_ is an int, so the count has to fit before the cast: 3000000000 rows at one per
    // page are refused.
    if (memory_.pageCount() > std::numeric_limits<int>::max()) {
      refuse("an array of " + std::to_string(source.rows) + " series in pages of " +
             std::to_string(memory_.rowsPerPage) + " is too many pages");
    }
    numPages_ = static_cast<int>(memory_.pageCount());
  }

  ThreadCountScope threads_;
  std::int64_t maxMemory_;
  ListenerConsole console_;
  PassEvents events_;
  Listener* listener_;
  std::string folder_;
  int numPages_ = 1;
  WindowMode mode_;
  PageLedger ledger_;
  MemoryPages memory_;
  bool seriesArray_ = false;
};

// The command line's hint when fewer than K discords were found.
void hintFewer(const Run& run, std::int64_t k, std::size_t found) {
  // Speaks of events only for the windows of a recording, and of series otherwise.
  const std::string hint = fewerThanAskedHint(k, found, run.window().on() && !run.seriesOfArray());
  if (!hint.empty()) run.notice(hint);
}

}  // namespace

DiscordResult findTopDiscords(const Source& source, const TopOptions& options, const RunContext& context) {
  // The options are checked before the Run is built, so a bad one is refused before the source is
  // looked at or threads are started.
  if (options.k < 1)
    refuse("--top needs a whole number from 1 to 9223372036854775807: got " + std::to_string(options.k));
  // Tested only when a range is given; without one the search estimates its own. NaN and infinity
  // fail isfinite.
  if (options.range && !(std::isfinite(*options.range) && *options.range >= 0)) {
    refuse("the first range needs a finite number, 0 or more: got " + shortestText(*options.range));
  }
  Run run(source, options.window, context);
  DiscordResult result = run.withLogs(searchTopDiscords(run.setting(), options));
  hintFewer(run, options.k, result.discords.size());
  return result;
}

DiscordResult findDiscords(const Source& source, const RangeOptions& options, const RunContext& context) {
  if (!(std::isfinite(options.range) && options.range >= 0)) {
    refuse("the range needs a finite number, 0 or more: got " + shortestText(options.range));
  }
  if (options.numDiscords < 0)
    refuse("-d needs a whole number from 0 to 2147483647: got " + std::to_string(options.numDiscords));
  Run run(source, options.window, context);
  // searchDiscords leaves this line to its caller. It is written after the Run has accepted the
  // source and before the search begins.
  run.console().line("Threshold = ", options.range);
  return run.withLogs(searchDiscords(run.setting(), options));
}

}  // namespace vintrel

namespace vintrel {

ThresholdResult findThreshold(const Source& source, const ThresholdOptions& options, const RunContext& context) {
  Run run(source, options.window, context);
  if (options.dbSize < 0) refuse("-n needs a whole number, 0 or more: got " + std::to_string(options.dbSize));
  // This is why the Run is built before the options are checked: a dbSize of 0 needs the source,
  // and for files a counting pass.
  const std::int64_t dbSize = options.dbSize != 0 ? options.dbSize : run.seriesCount();
  // Compared with the resolved size, which the message also shows: a sample of 80 from a source of
  // 50 series is refused with "-n 50 -z 80".
  if (options.sampleSize < 2 || options.sampleSize > dbSize) {
    refuse("-n and -z must be whole numbers with 2 <= -z <= -n: got -n " + std::to_string(dbSize) + " -z " +
           std::to_string(options.sampleSize));
  }
  // searchThreshold requires sampleSize <= dbSize and does no counting, so it gets a copy with the
  // 0 replaced.
  ThresholdOptions checked = options;
  checked.dbSize = dbSize;
  return searchThreshold(run.setting(), checked);
}

NeighbourResult findNeighbours(const Source& source, const NeighbourOptions& options, const RunContext& context) {
  Run run(source, options.window, context);
  // -1 for files, whose count would take a pass. Their indices are then only checked for being
  // negative here, while an array of 5 series takes 0 to 4.
  const std::int64_t count = run.arrayCount();
  for (const std::int64_t i : options.indices) {
    if (i < 0) refuse("a listed index needs a whole number, 0 or more: got " + std::to_string(i));
    if (count >= 0 && i >= count) {
      throw VintrelError("the listed index " + std::to_string(i) + " names no " +
                         (run.seriesOfArray() ? "series: the array holds " + std::to_string(count) + " series"
                                              : "window: the recording holds " + std::to_string(count) + " windows"));
    }
  }
  // The address passed on is not null even for an empty list, so the search goes by this list and
  // not by the folder's index file.
  const std::vector<GlobalIndex> listed(options.indices.begin(), options.indices.end());
  return searchNeighbours(run.setting(), &listed);
}

}  // namespace vintrel
