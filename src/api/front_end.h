// The searches of vintrel.h as a front-end of this process runs them.
//
// The public functions of vintrel.h and the command line (driver/) both run
// the searches through these entries. An entry takes what only a front-end
// has besides the options: the Console its console lines, hints and report
// lines go to (the command line's writes each report file as its lines
// come, so that a large report never waits in memory; the public
// functions' keeps the run log and memory log for the result), the ranks of
// an MPI job, the listener of the passes, and the source as it is read
// (folder, pages, window mode, or series in memory). The options are taken
// as checked (vintrel.h's functions and the command line check them), and
// their window settings are not read: the setting's WindowMode holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "api/vintrel.h"
#include "base/memory_bound.h"
#include "base/ranks.h"
#include "base/types.h"
#include "io/console.h"
#include "io/page_ledger.h"
#include "pages/memory_pages.h"
#include "pages/page_container.h"
#include "pages/page_pass.h"
#include "recording/window_source.h"

namespace vintrel {

// Where a search reads and where it tells what it does. Everything is
// borrowed and must outlive the search.
struct SearchSetting {
  const char* folder = "";                  // the pages' folder text (databaseFolder's), ending in '/'
  int numPages = 1;                         // pages 0 .. numPages-1
  std::int64_t maxMemory = kNoMemoryBound;  // bytes the candidates (or the sample) may hold
  WindowMode window;                        // on: the series are the windows of window.place
  const MemoryPages* memory = nullptr;      // the series in memory instead of the page files; may be null
  Console* console = &silentConsole();      // console lines, hints and report lines
  Ranks* ranks = &oneProcessRanks();        // several: each rank reads its share, the results are one process's
  PassListener* passes = nullptr;           // told of every pass; may be null
  // A discord search's result holds the values of its first `keptSeries`
  // discords only (DiscordResult::values); all of them are in the reports.
  std::size_t keptSeries = std::numeric_limits<std::size_t>::max();
  // When not null, a discord search leaves here each page as its passes
  // found it, for a later pass over the same pages (readPageSeries).
  PageLedger* ledger = nullptr;
};

// -t 1 --top K (TopOptions: k, range, seed). The console lines, hints but
// the one for fewer than K (fewerThanAskedHint, the front-end's) and the
// four reports of -t 1 go to the setting's console. Throws what
// TopDiscordSearch::findTopDiscords throws.
DiscordResult searchTopDiscords(const SearchSetting& setting, const TopOptions& options);

// -t 1 at options.range, with -d options.numDiscords. The console line
// "Threshold = <r>" before the search is the front-end's. Throws what
// DiscordDetector::findDiscords throws.
DiscordResult searchDiscords(const SearchSetting& setting, const RangeOptions& options);

// -t 0 (ThresholdOptions: dbSize, sampleSize, numDiscords, seed), then the
// console line "Threshold = <t>". REQUIRES: 2 <= sampleSize <= dbSize <=
// 2^53. Without a seed the calendar time seeds the sample (rank 0's, for
// every rank), and ThresholdResult::drawnSeed says which. Throws what
// ThresholdEstimator::computeThreshold throws.
ThresholdResult searchThreshold(const SearchSetting& setting, const ThresholdOptions& options);

// -t 2 for the indices of `listed` (any order, repeats allowed), or of the
// folder's index file "Output_indsNND.txt" when it is null. Throws what
// NearestNeighborFinder throws.
NeighbourResult searchNeighbours(const SearchSetting& setting, const std::vector<GlobalIndex>* listed = nullptr);

// The hint when a --top K search found fewer than K discords (`events`: the
// different events of a recording, else the series of a database), without
// "vintrel: "; empty when it found K.
std::string fewerThanAskedHint(std::int64_t k, std::size_t found, bool events);

// The series `wanted` (global indices, ascending, each once) of the page
// files of a finished search, read in one pass named "Plot" (told to the
// setting's listener) that stops once the last one is found; `ledger` is
// the pages as the search found them (SearchSetting::ledger), every page
// read checked against it. Entry i is series wanted[i]; the container holds
// fewer when the pages end before the last. Throws VintrelError when a page
// cannot be read or changed since the search read it.
PageContainer readPageSeries(const SearchSetting& setting, const std::vector<GlobalIndex>& wanted, PageLedger& ledger);

}  // namespace vintrel
