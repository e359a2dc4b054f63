// Reading chosen series out of the raw page files.
//
// Given an ascending list of distinct global indices, one forward pass over
// pages 0 .. numPages-1 picks out exactly the series that carry them. Lines
// follow the page store's rules (series_lines.h), so an index names the same
// series here as in a loaded page. The threshold estimator uses this for its
// random sample, the listed-series search for its listed series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ranks.h"
#include "base/types.h"
#include "io/console.h"
#include "io/file_text.h"
#include "io/page_ledger.h"
#include "pages/database_width.h"
#include "pages/memory_pages.h"
#include "pages/page_container.h"
#include "pages/page_pass.h"
#include "recording/window_source.h"

namespace vintrel {

// State of one pass; it carries over from page to page.
struct SampleScan {
  std::size_t position = 0;     // wanted indices found so far: the next one is wanted[position]
  GlobalIndex linecounter = 0;  // the global index the next series line receives
  DatabaseWidth dbWidth;        // values per series, set by the first series line
  // Called once with the width when the first series line sets it, before
  // any series is stored, so that a caller can check what the sample will
  // hold (and throw) before it is allocated. May be empty.
  std::function<void(std::int64_t width)> widthKnown;
  // Where the run's passes record and check each page (page_ledger.h); none
  // when this is the run's only pass.
  PageLedger* ledger = nullptr;
  // The database in memory instead of page files (pages/memory_pages.h);
  // none for page files.
  const MemoryPages* memory = nullptr;
  // The text of the last text page read, its buffer kept for the next page
  // (docs/design.md).
  FileText text;
};

// Scans page k of `folder`. Every series line receives the next global index
// and must hold the database's width of values; the lines whose index is
// wanted are parsed and appended to `sampleDB` (its width set from the first
// series line). Only wanted lines are converted to numbers. Returns the bytes
// of the page file. Throws VintrelError naming the file and line for an
// unreadable file or a malformed line, and as PageLedger does for a page that
// changed since an earlier pass.
std::uint64_t extractSeriesFromPage(const char* folder, std::int64_t k, const std::vector<GlobalIndex>& wanted,
                                    SampleScan& scan, PageContainer& sampleDB);

// extractSeriesFromPage over a page text already in memory; `fileName` names
// it in messages.
void extractSeriesFromText(const std::string& fileName, std::string_view text, const std::vector<GlobalIndex>& wanted,
                           SampleScan& scan, PageContainer& sampleDB);

// The whole pass over pages 0 .. numPages-1, with its console lines:
//   "In build sample....", per page "---Extracting samples from page#<k+1> of <numPages>",
//   "sample DB.size=<series found>", "Time to build sample: <seconds>".
// The pass is named "Sample" to `listener`, which may be null. Returns the
// number of series in the scanned pages (scan.linecounter).
GlobalIndex buildSampleFromPages(const char* folder, std::int64_t numPages, const std::vector<GlobalIndex>& wanted,
                                 SampleScan& scan, PageContainer& sampleDB, Console& console,
                                 PassListener* listener = nullptr);

// Window mode: one pass over the blocks of windows of `mode`'s recording
// (windowEach, recording/window_pass.h) that picks out the windows whose indices are in
// `wanted` (ascending, distinct) into `sampleDB` (width L), and their indices
// into `found`, ascending; a wanted window that holds a missing value is not
// found. Console lines as buildSampleFromPages, with
// "---Extracting samples from block#<k+1>" per block. `skipped` gets the
// windows of the recording that hold a missing value. Returns the number of
// windows of the recording. With mode.share divided (collective) each rank
// picks them out of its share and every rank gets all of them, the block
// lines written after the pass (PagePass::writeBlockLines); `ranks` is then
// the run's. Throws what reading the recording throws.
GlobalIndex buildSampleFromWindows(const WindowMode& mode, const std::vector<GlobalIndex>& wanted,
                                   PageContainer& sampleDB, std::vector<GlobalIndex>& found, GlobalIndex& skipped,
                                   Console& console, PassListener* listener = nullptr,
                                   Ranks& ranks = oneProcessRanks());

}  // namespace vintrel
