// One pass over the pages of a database, in order.
//
// Every pass of the tool (both phases of -t 1, the sample of -t 0 and -t 2,
// the search of -t 2, the plot's neighbours) is one PagePass: it owns the page
// loop, the global offset, the release of each page, the reset of the page
// shape and the calls to the listener that shows the pass's progress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/ranks.h"
#include "base/types.h"
#include "io/page_ledger.h"
#include "pages/database_width.h"
#include "pages/memory_pages.h"
#include "pages/page_container.h"
#include "pages/page_numbering.h"
#include "pages/page_source.h"

namespace vintrel {

// Whoever watches the passes (the progress line, a front-end that may stop
// them). Every call comes from the thread that runs the pass.
class PassListener {
 public:
  virtual ~PassListener() = default;
  // A pass named `phase` over pages 0 .. numPages-1 of `folder` begins.
  virtual void passBegins(const std::string& phase, const char* folder, std::int64_t numPages) = 0;
  // Page k is next; its console line follows.
  virtual void pageBegins(std::int64_t k) = 0;
  // Page k is read (`bytes` bytes) and its console line written.
  virtual void pageRead(std::int64_t k, std::uint64_t bytes) = 0;
  // The pass is over, also when it ends by an error; console lines follow.
  virtual void passEnds() = 0;
  // Window mode: the pass that began reads a recording of `totalBytes`
  // bytes, and its "pages" k are blocks of windows, of a count not known
  // before the end.
  virtual void blocksBegin(std::uint64_t totalBytes) { (void)totalBytes; }
  // The flag the scans of a page look at every block of rows (base/cancel.h):
  // when raised they throw SearchCancelled. None by default.
  virtual CancelFlag cancelFlag() const { return {}; }
};

// The cancel flag of `listener`, none when it is null.
inline CancelFlag cancelFlagOf(const PassListener* listener) {
  return listener != nullptr ? listener->cancelFlag() : CancelFlag();
}

// When a loading pass sets `len` and `width` back to -1, so that the next load
// detects the page's shape; with a single page they are never reset.
enum class ShapeReset {
  kBeforeEachLoad,        // the first pass of -t 1
  kAfterEachPageButLast,  // the second pass of -t 1: the last page's shape stays
  kAfterEachPage,         // the search of -t 2
};

class PagePass {
 public:
  // A pass named `phase` over pages 0 .. numPages-1 of `folder` (borrowed).
  // `listener` may be null.
  PagePass(std::string phase, const char* folder, std::int64_t numPages, PassListener* listener);
  // Ends the pass (end()) if it was not ended.
  ~PagePass();
  PagePass(const PagePass&) = delete;
  PagePass& operator=(const PagePass&) = delete;

  // Limits the pass to the pages of `share`, a rank's share of a run over
  // ranks, whose first series has global index `offset`. By default the pass
  // goes over all pages from global index 0.
  void onlyShare(const PageShare& share, GlobalIndex offset);

  // Page k's console line, written once the page is read (`read` true) or its
  // read failed (`read` false, before the error goes on). May be empty.
  std::function<void(std::int64_t k, bool read)> pageLine;

  // Where the run's passes record each page (the first pass to read it) and
  // check it (every later pass): a whole read hands it to loadPageOf; a
  // readEach reader does the same itself. May be null (a run of one pass).
  PageLedger* ledger = nullptr;

  // The database in memory instead of page files (memory_pages.h); may be
  // null (page files).
  const MemoryPages* memory = nullptr;

  // Where the pass's pages come from: the folder's page files with the
  // ledger, or `memory`.
  PageSource source() const { return PageSource(folder_, ledger, memory); }

  // Loads each page in turn into one container and calls work(page, k,
  // offset), where offset is the global index of the page's first series,
  // then releases the page (work may take it, swapping it out). A page is
  // read whole (source().load with `len`, `width` and `dbWidth`) unless
  // `load` is given: load(k, offset, page, series) then gets page k its own
  // way, with `page` emptied, and returns the bytes it read and sets `series`
  // to the page's series (the page may be left empty when the work needs no
  // values of it). The global offset moves on by the page's series. Returns
  // the number of series of the pages. Throws what loading or work throws.
  using PageWork = std::function<void(PageContainer& page, std::int64_t k, GlobalIndex offset)>;
  using PageLoad =
      std::function<std::uint64_t(std::int64_t k, GlobalIndex offset, PageContainer& page, GlobalIndex& series)>;
  GlobalIndex loadEach(std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth, ShapeReset reset,
                       const PageWork& work, const PageLoad& load = {});

  // The listener of the pass, null when there is none or the pass is over.
  PassListener* listener() const { return listener_; }

  // Records that this rank made `windows` windows of block k of a divided
  // window pass (windowEach, recording/window_pass.h), for writeBlockLines
  // (pages/page_ranks.h).
  void addBlockPart(std::int64_t k, GlobalIndex windows) {
    blockParts_.push_back(k);
    blockParts_.push_back(windows);
  }
  // The parts recorded: block, windows, block, windows, ...
  const std::vector<std::int64_t>& blockParts() const { return blockParts_; }

  // For passes that read the page files their own way: calls read(k) for
  // each page, which returns the bytes it read. Before each page, stops the
  // pass when `more` is given and returns false.
  void readEach(const std::function<std::uint64_t(std::int64_t k)>& read, const std::function<bool()>& more = {});

  // Tells the listener that the pass is over; later calls do nothing.
  void end();

 private:
  // Runs one page: its listener calls and console line around read(k).
  void page(std::int64_t k, const std::function<std::uint64_t(std::int64_t k)>& read);

  const char* folder_;
  std::int64_t numPages_;
  PassListener* listener_;
  std::int64_t first_ = 0;  // the pages of the pass: [first_, last_)
  std::int64_t last_;
  GlobalIndex offset_ = 0;  // global index of the first series of page first_
  // A divided window pass: per block part made, its block and its windows.
  std::vector<std::int64_t> blockParts_;
};

}  // namespace vintrel
