// vintrel's core as a library: the one header a program includes.
//
// A search takes a source of series (a folder of page files, a recording
// file, or values in memory), one options struct and a run context, and
// returns its results as plain values. It writes nothing to a stream: the
// console lines the command line would print, its hints and the progress of
// each pass go to the run's Listener, if any. Bad input and failed I/O throw
// VintrelError with the messages the command line prints; a cancelled search
// throws SearchCancelled.
//
// Every search is exact and gives the same results at every thread count.
// The command line (driver/) and the Python module are front-ends over this
// header.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/types.h"

namespace vintrel {

// ---------------------------------------------------------------- sources

// The type of the values of an array in memory.
enum class ValueType { kFloat32, kFloat64 };

// Where a search reads its series. Make one with the functions below; the
// arrays are borrowed, never copied, and must stay unchanged while a search
// reads them.
struct Source {
  enum class Kind {
    kPageFolder,      // the page files "<folder>TS0.txt" .. "TS<numPages-1>.txt", or .npy pages
    kRecordingFile,   // one recording: a text or CSV file, or an .npy file (by its name)
    kSeriesArray,     // `rows` series of `width` values, row after row
    kRecordingArray,  // one recording of `length` values
  };
  Kind kind = Kind::kPageFolder;
  std::string path;              // kPageFolder: the folder text, ending in '/'; kRecordingFile: the file
  int numPages = 1;              // kPageFolder
  const void* values = nullptr;  // the arrays: the first value, contiguous
  ValueType type = ValueType::kFloat64;
  std::int64_t rows = 0;   // kSeriesArray: series; kRecordingArray: values
  std::int64_t width = 1;  // kSeriesArray: values per series; kRecordingArray: 1
  // kSeriesArray: the series read as one page, each pass copying a page at a
  // time into floats; 0: about 32 MiB of floats. The results do not depend on it.
  std::int64_t rowsPerPage = 0;
  // A recording file or page folder searched by its windows: the one column
  // to read, as --column, of its CSV lines by number from 1 (0: none) or by
  // the name its header line gives (empty: none), of an .npy array of shape
  // (N, C) by number. Lines of one value and 1-D arrays need neither.
  std::int64_t column = 0;
  std::string columnName;
};

// A database of page files. As a recording (WindowSettings on) the pages are
// read one after the other as one text.
Source pageFolder(std::string folder, int numPages);
// A recording file; searched by its windows only (WindowSettings on).
Source recordingFile(std::string path);
// `rows` series of `width` values each, series r at values + r * width,
// searched as a database of pages is. A missing value (NaN) is an error, as
// on a page.
Source seriesArray(const float* values, std::int64_t rows, std::int64_t width);
Source seriesArray(const double* values, std::int64_t rows, std::int64_t width);
// A recording of `length` values; NaN is a missing value (its windows are
// skipped). Searched by its windows only (WindowSettings on).
Source recordingArray(const float* values, std::int64_t length);
Source recordingArray(const double* values, std::int64_t length);

// ---------------------------------------------------------------- options

// Window mode: the series are the windows of a recording. Off while length
// is 0.
struct WindowSettings {
  std::int64_t length = 0;      // L, 2 or more
  std::int64_t step = 1;        // S, 1 or more: window i starts at sample i * S
  bool znorm = true;            // windows z-normalised before they are compared
  std::int64_t exclusion = -1;  // E, 0 or more: windows starting less than E samples apart are no neighbours; -1: L
};

// What every search takes besides its options.
struct RunContext {
  int threads = 0;                     // 0: every hardware thread
  std::int64_t maxMemory = 0;          // bytes the candidates may hold; 0: the default bound (half the memory)
  class Listener* listener = nullptr;  // told of the run's console lines, hints and progress; may be null
  // Set (from any thread) to stop the search: it throws SearchCancelled at
  // its next page or block, once the one it reads is read, or within the
  // scan of a page, at its next block of rows. May be null.
  const std::atomic<bool>* cancel = nullptr;
};

// -t 1 --top K: the K series of largest nearest-neighbour distance, by
// decreasing distance, ties to the smaller index (in window mode K different
// events, each window at least the exclusion zone from every larger one).
struct TopOptions {
  std::int64_t k = 1;                 // 1 or more
  std::optional<double> range;        // the first round's range; none: estimated from a sample
  std::optional<std::uint64_t> seed;  // seeds the sample; none: the calendar time (TopResult::drawnSeed)
  WindowSettings window;
};

// -t 1 -r R: every discord at range R, that is every series whose nearest
// neighbour lies at R or more.
struct RangeOptions {
  double range = 1.0;   // finite, 0 or more
  int numDiscords = 0;  // -d: the console's note when fewer are found
  WindowSettings window;
};

// -t 0: a range estimated from the nearest-neighbour distances of a sample.
struct ThresholdOptions {
  std::int64_t dbSize = 0;      // -n; 0: every series (or window) of the source
  std::int64_t sampleSize = 0;  // -z, 2 <= sampleSize <= dbSize
  int numDiscords = 0;          // -d
  std::optional<std::uint64_t> seed;
  WindowSettings window;
};

// -t 2: the nearest neighbour of each listed series (or window).
struct NeighbourOptions {
  std::vector<std::int64_t> indices;  // global indices or window numbers, any order, repeats allowed
  WindowSettings window;
};

// ---------------------------------------------------------------- results

inline constexpr std::int64_t kNone = -1;  // an index that is none (no neighbour, no window)

// A series (or window) with its nearest neighbour: `index` the global index
// of the series, or window number; `distance` the Euclidean distance to its
// nearest neighbour, +inf when there is no other series; `neighbour` that
// neighbour's index, kNone when there is none.
struct Discord : ind_nndist {
  std::int64_t start = kNone;           // window mode: the sample the window starts at
  std::int64_t neighbourStart = kNone;  // window mode: the neighbour's start
};

// One round of a --top search.
struct Round {
  enum class End {
    kEnough,  // it gave the answer
    kTooFew,  // fewer than K discords at its range
    kCut,     // the candidate memory passed the memory bound
  };
  double range = 0;
  End end = End::kEnough;
  std::int64_t discords = 0;    // discords proved at its range (0 when cut)
  std::int64_t candidates = 0;  // the candidate memory after the first pass (0 when cut)
  std::int64_t survivors = 0;   // the candidates left after the second pass, not counting those proved before
};

// The discords of -t 1 (with or without --top).
struct DiscordResult {
  std::vector<Discord> discords;  // by decreasing distance, ties to the smaller index
  std::vector<float> values;      // discord r's series (as compared) at r * width
  std::int64_t width = 0;
  double range = 0;                        // the range of the search (--top: the last round's)
  std::vector<Round> rounds;               // --top: every round in order; empty otherwise
  std::optional<std::uint64_t> drawnSeed;  // --top: the seed drawn when none was given and a sample was needed
  std::int64_t seriesCount = -1;    // series (or windows) of the source, when the search counted them; -1 otherwise
  std::int64_t windowsSkipped = 0;  // window mode: the windows holding a missing value, never searched
  // The lines of the command line's run log ("Output_discorddetector.txt")
  // and memory log ("Output_memory.txt", "<candidates> <figure>" per page or
  // block, first pass then second, every round of --top).
  std::vector<std::string> runLog, memoryLog;
};

// -t 0.
struct ThresholdResult {
  double threshold = 0;                     // the largest of sampleDistances
  std::vector<std::int64_t> sampleIndices;  // the sampled series (or windows), largest distance first
  std::vector<double> sampleDistances;      // each one's nearest-neighbour distance within the sample
  std::optional<std::uint64_t> drawnSeed;   // the seed drawn when none was given
  std::int64_t windowsSkipped = 0;          // window mode: the windows holding a missing value, never drawn
};

// -t 2: each listed index once, ascending, with its nearest neighbour over
// the whole source (Discord::index is the listed one).
struct NeighbourResult {
  std::vector<Discord> neighbours;
  std::int64_t windowsSkipped = 0;  // window mode: the windows holding a missing value, no one's neighbour
};

// ---------------------------------------------------------------- listener

// What a run tells as it goes, on the thread that runs it (like the status
// of a build tool). Every method has an empty default.
class Listener {
 public:
  virtual ~Listener() = default;
  // A line the command line writes on standard output, without its line end.
  virtual void consoleLine(const std::string& line) { (void)line; }
  // A hint or warning the command line writes on standard error after
  // "vintrel: ", without its line end.
  virtual void notice(const std::string& line) { (void)line; }
  // A pass named `phase` begins over `pages` pages of `totalBytes` bytes; in
  // window mode `pages` is -1 and the pass reads blocks of windows.
  virtual void passBegins(const std::string& phase, std::int64_t pages, std::uint64_t totalBytes) {
    (void)phase, (void)pages, (void)totalBytes;
  }
  // Page (or block) k is next.
  virtual void pageBegins(std::int64_t k) { (void)k; }
  // Page (or block) k is read, `bytes` bytes of it.
  virtual void pageRead(std::int64_t k, std::uint64_t bytes) { (void)k, (void)bytes; }
  // The pass is over, also when it ends by an error.
  virtual void passEnds() {}
};

// ---------------------------------------------------------------- errors

// What a search throws when RunContext::cancel was set: SearchCancelled, a
// VintrelError (base/cancel.h).

// ---------------------------------------------------------------- searches

// Each search checks its options against its source first and throws
// VintrelError (status 2) for one that does not fit, with the message the
// command line gives for the same option ("--window needs ..."). Throws
// VintrelError for a source that cannot be read or is malformed, and
// SearchCancelled. A search from memory writes no file; one from a folder or
// file writes none either (the command line writes the reports).
// REQUIRES: one search at a time in a process (the thread count is the
// process's).
DiscordResult findTopDiscords(const Source& source, const TopOptions& options, const RunContext& context = {});
DiscordResult findDiscords(const Source& source, const RangeOptions& options, const RunContext& context = {});
// ThresholdOptions::dbSize 0 takes every series (or window) of the source:
// an array's are known, a folder's or a file's are counted by a pass of
// their own first ("Count").
ThresholdResult findThreshold(const Source& source, const ThresholdOptions& options, const RunContext& context = {});
NeighbourResult findNeighbours(const Source& source, const NeighbourOptions& options, const RunContext& context = {});

}  // namespace vintrel
