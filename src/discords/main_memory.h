// MainMemory: the candidate memory of the discord search (first pass).
//
// Reading the pages in order, each series removes every element whose squared
// distance to it is below r^2 and joins the memory only when it removed none.
// Afterwards every series whose nearest neighbour lies at r or more is an
// element; some elements may still have a closer neighbour, which the second
// pass (DiscordDetector) finds and removes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/cancel.h"
#include "base/memory_bound.h"
#include "base/ranks.h"
#include "base/types.h"
#include "discords/page_sketches.h"
#include "discords/second_pass_pages.h"
#include "io/console.h"
#include "io/report_file.h"
#include "kernels/kernels.h"
#include "kernels/segment_bound.h"
#include "pages/database_width.h"
#include "pages/page_container.h"
#include "pages/page_numbering.h"
#include "pages/page_pass.h"
#include "pages/page_reader.h"
#include "recording/window_source.h"

namespace vintrel {

// One page of the first pass, run on several threads with the result of one
// series after the other (docs/design.md, "The first pass").
struct PageJoinResult {
  std::vector<bool> keepElement;    // per element of the memory before the page: still an element
  std::vector<std::size_t> joined;  // positions on the page of the series that joined and stayed, ascending
  std::int64_t aliveSum = 0;        // the memory size at each series' turn, summed over the page
};

// The first-pass step of `page` (numbered by `numbering`) against `elements`,
// the memory before the page (global indices `elementIndices`): a series
// removes every element outside its exclusion zone whose squared distance to
// it (abandoned early) is strictly below r2. Uses `threads` threads
// (1: the calling thread alone). Calls onJoin(elements alive) each time a
// join makes the memory larger than it was at any earlier turn of the page
// (a bound that grows with the count needs no other), in page order, on
// one thread at a time (one of the pass's, not always the calling one,
// while others may compare the series of later chunks); what it throws
// stops the pass and leaves joinPage on the calling thread. Reads
// `elements` and `page` only; both keep their width. With `known`, the
// segment means of the page's series (SegmentMeasure), the step takes them
// instead of measuring them; with `means`, the page's means end there.
// Otherwise they are measured into `scratch`, which a caller joining page
// after page keeps so that no page asks for fresh memory (null: columns of
// the step's own). Looks at `cancel` every block of series and throws
// SearchCancelled once it is raised.
PageJoinResult joinPage(const PageContainer& elements, const std::vector<GlobalIndex>& elementIndices,
                        const PageContainer& page, const PageNumbering& numbering, double r2, int threads,
                        const std::function<void(std::size_t alive)>& onJoin, SegmentColumns* means = nullptr,
                        const SegmentColumns* known = nullptr, CancelFlag cancel = {},
                        SegmentColumns* scratch = nullptr);

struct FirstPassShare;
class DiscordDetector;
class CandidateMerge;

class MainMemory {
 public:
  // Stores the values; the memory starts empty. The owner (DiscordDetector)
  // sets the logs before calling buildMemory. `folder` is borrowed. `maxMemory` bounds
  // candidateBytes() (--max-memory, in bytes). Console lines go to `console`.
  // With several `ranks` each runs the first pass over its share of the pages
  // alone, from an empty memory; the memories are then merged on every rank
  // (candidate_ranks.h) before the end lines, which give the merged size.
  MainMemory(const char* folder, double threshold, int numPages, int distType, std::int64_t len, std::int64_t width,
             std::int64_t maxMemory = kNoMemoryBound, Console& console = silentConsole(),
             Ranks& ranks = oneProcessRanks());
  MainMemory(const MainMemory&) = delete;
  MainMemory& operator=(const MainMemory&) = delete;

  // The first pass over pages 0 .. numPages-1. Console: "In build memory....",
  // one "---Building MainMemory: page#<k+1> of <numPages> .... len=<len>;
  // width=<width>" line per page, then "(BuildMemory)Time spent: <s>" and
  // "End memmory size = <elements>". Memory log: "<elements> <figure>" per
  // page. Run log: "(BuildMemory)Time spent: <s>sec." and the size line.
  // Throws VintrelError when a page cannot be loaded, a log write fails or the
  // memory passes maxMemory (checkMemoryBound).
  void buildMemory();

  // The first-pass step for one loaded page numbered by `numbering` (an
  // offset for a page of a database). Each series is compared with every
  // element alive when its turn comes (elements added earlier on this page
  // included) outside its exclusion zone; the elements within range are removed, keeping the order of the rest; the
  // series is appended when it removed none. Appends the page's figure (sum of those memory sizes / series count, 0 for
  // an empty page) to avrComparisonsPerPage and the memory size to memSizePerPage. The comparisons are spread over the
  // run's threads (joinPage); memory and figures are those of the one-thread run. Checks the bound each time a series
  // joins (checkMemoryBound).
  // With `known`, the segment means of the page's series, measured as it was
  // loaded; with `means`, the means the step measures are copied there.
  void processPage(const PageContainer& page, const PageNumbering& numbering, SegmentColumns* means = nullptr,
                   const SegmentColumns* known = nullptr);

  // Bytes that `count` candidates of `width` values hold: their values and
  // their global indices.
  static std::int64_t candidateBytes(std::size_t count, std::int64_t width);
  // Throws VintrelError (status 1) when candidateBytes(count, width) passes
  // maxMemory:
  //   "the candidate memory holds <n> series (<x> MiB) during page <k+1> of
  //   <numPages>, above --max-memory <m> MiB: -r <r> is too small; estimate
  //   one with -t 0"
  void checkMemoryBound(std::size_t count, std::int64_t width) const;

  // Squared distance over the current width (see kernels/kernels.h).
  double distance(const float* a, const float* b, bool earlyAbandon, double bound) const {
    return vintrel::distance(distType, a, b, width, earlyAbandon, bound);
  }

  // The candidates: their series, their global indices (ascending), and per
  // page processed the memory size after it and its figure.
  const PageContainer& candidates() const { return elements; }
  const std::vector<GlobalIndex>& candidateIndices() const { return elementIndices; }
  const std::vector<std::int64_t>& sizesPerPage() const { return memSizePerPage; }
  const std::vector<std::int64_t>& figuresPerPage() const { return avrComparisonsPerPage; }
  // Window mode, after buildMemory: the windows of the recording that hold a
  // missing value, never candidates.
  GlobalIndex skippedWindows() const { return windowsSkipped; }

 private:
  // The owner and the rounds of --top set the pass up and take its memory
  // over; the merge of the ranks' shares works on it in place.
  friend class DiscordDetector;
  friend class TopDiscordSearch;
  friend void mergeFirstPass(MainMemory& memory, const FirstPassShare& mine);
  friend class CandidateMerge;
  friend std::vector<GlobalIndex> identicalNeighbours(DiscordDetector& detector, const PageContainer& queries,
                                                      const std::vector<GlobalIndex>& ids);
  friend void mergeSecondPass(DiscordDetector& detector, const std::vector<GlobalIndex>& merged,
                              const std::vector<std::int64_t>& sizes);

  PageContainer elements;                           // the candidates, copies of series
  std::vector<GlobalIndex> elementIndices;          // global index of each element, ascending
  std::vector<std::int64_t> memSizePerPage;         // elements after each page
  std::vector<std::int64_t> avrComparisonsPerPage;  // comparisons per series of each page
  const char* folder;
  double threshold;
  int numPages;
  int distType;  // the distance kernel (kernels/kernels.h distance): 0
  std::int64_t len;
  std::int64_t width;
  ReportLines* logOut = nullptr;     // the run log, borrowed
  ReportLines* memOut = nullptr;     // the memory log, borrowed
  PageLedger* ledger = nullptr;      // what the passes found of each page, borrowed
  DatabaseWidth dbWidth;             // the width every page must hold
  std::int64_t maxMemory;            // bound of the candidates' bytes (candidateBytes)
  Console& console;                  // where the console lines go
  std::int64_t pageNumber = 0;       // the page being processed, from 0 (for messages)
  PassListener* listener = nullptr;  // told of the pass, may be null
  // Window mode: the pages are the blocks of windows of this recording. Its
  // console line per block is "---Building MainMemory: block#<k+1> ....
  // windows=<count>; width=<L>", and standard error says how many windows
  // were skipped for a missing value, when any were.
  WindowMode window;
  GlobalIndex windowsSkipped = 0;  // window mode: windows with a missing value
  GlobalIndex windowCount = 0;     // window mode: windows of the recording
  bool skipsTold = false;          // window mode: the skipped windows were told on standard error
  Ranks& ranks;                    // the ranks of the run, borrowed
  PageShare share;                 // this rank's pages
  GlobalIndex shareOffset = 0;     // global index of the share's first series, known after buildMemory
  // With several ranks: a rank whose memory passes --max-memory stops its
  // share, and buildMemory throws the same MemoryBoundError on every rank (that
  // of the first rank in rank order that passed it, or of the merged memory),
  // so that a caller can take another range on all ranks alike. Otherwise that
  // rank's error is its own.
  bool cutOnEveryRank = false;
  // With keepLastPage set before buildMemory (one rank, pages, not window
  // mode), the first pass leaves its last page in lastPage instead of
  // releasing it, for the second pass (DiscordDetector::refineMemory).
  bool keepLastPage = false;
  HeldPage lastPage;
  // Where the first pass (one rank, pages, not window mode) keeps the sketch
  // of each page that fits in the sketches' budget, for the second pass; may
  // be null. buildMemory clears it first and sets its budget to the bytes of
  // the first page's values, or 16 MiB when that is more.
  PageSketches* sketches = nullptr;
  const MemoryPages* memoryPages = nullptr;  // the database in memory instead of page files, borrowed
  SegmentColumns measured;                   // each page's segment means, where processPage measures them
};

}  // namespace vintrel
