// The listed-series search (-t 2): the nearest neighbour of every series
// listed by global index in the folder's "Output_indsNND.txt".
//
// Its report is "Output_indsNND_out.txt", whose lines it hands to its
// Console. The constructor reads and sorts the index file and picks the listed series out of the raw page files
// (first pass).
// findNearestNeighbors loads every page in turn, lowers each listed series'
// nearest-neighbour distance over it (second pass) and writes the report:
//   "Time to compute NNDists = <seconds>sec."
//   one line per listed index, ascending: index \t distance \t neighbour
// The distance is the Euclidean one (square root of the squared distance,
// written as ReportDistance); a series with no other series to compare with
// gets inf and -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/cancel.h"
#include "base/memory_bound.h"
#include "base/ranks.h"
#include "base/types.h"
#include "io/console.h"
#include "io/page_ledger.h"
#include "io/report_file.h"
#include "io/report_names.h"
#include "kernels/segment_bound.h"
#include "pages/database_width.h"
#include "pages/page_container.h"
#include "pages/page_numbering.h"
#include "pages/page_pass.h"
#include "recording/window_source.h"

namespace vintrel {

class NearestNeighborFinder {
 public:
  // `folder` is borrowed and must outlive the finder; it is the prefix of every
  // file name. Does the first pass, writing its console lines to standard
  // output. Throws VintrelError (status 1) when the index file is missing or
  // has a bad line, when a listed index names no series of pages
  // 0 .. numPages-1, when a page cannot be read, when the listed series would
  // pass `maxMemory` (bytes, --max-memory; checkListBound), or when the result
  // file cannot be created.
  // `listener` (may be null) is told of both passes; console lines go to
  // `console`. With `window` on, the listed indices are windows of its
  // recording: both passes run on its blocks of windows ("block#<k+1>" in
  // the console lines), no window within a listed one's exclusion zone is
  // its neighbour, a listed window that holds a missing value is an error,
  // and the result lines add the window's start and its neighbour's.
  // With several `ranks` (pages only) rank 0 reads the index file for all,
  // each rank reads the listed series of its share of the pages
  // (sample_ranks.h) and scans its share for all of them; the neighbours are
  // the lowest over the ranks (lowerNeighbour), as one process finds them.
  // With `listed` (borrowed for the constructor), the indices are those
  // instead of the index file's, and messages name them "the listed indices".
  // With `memory` (borrowed), the database is that array instead of the page
  // files.
  NearestNeighborFinder(const char* folder, int numPages, int distType, std::int64_t maxMemory = kNoMemoryBound,
                        PassListener* listener = nullptr, Console& console = silentConsole(),
                        const WindowMode& window = WindowMode{}, Ranks& ranks = oneProcessRanks(),
                        const std::vector<GlobalIndex>* listed = nullptr, const MemoryPages* memory = nullptr);
  NearestNeighborFinder(const NearestNeighborFinder&) = delete;
  NearestNeighborFinder& operator=(const NearestNeighborFinder&) = delete;
  ~NearestNeighborFinder() = default;

  // The second pass and the result file, with one console line per page
  // "---(NNDists for sample) Checking page#<k+1> of <numPages>". Throws
  // VintrelError when a page cannot be read or the result file cannot be
  // written.
  void findNearestNeighbors();

  // After findNearestNeighbors: each listed index once, ascending, with its
  // nearest neighbour (squared distance; +infinity and kNoIndex for none).
  const std::vector<ind_nndist>& neighbours() const { return records; }
  // Window mode: the recording's windows that hold a missing value (no
  // record's neighbour), once findNearestNeighbors has run; 0 otherwise.
  GlobalIndex windowsSkipped() const { return windowsSkipped_; }

  // Squared distance of two series of the current width.
  double distance(const float* a, const float* b, bool earlyAbandon, double bound) const;

 private:
  // The index file into `records`: sorted, each index once.
  void readInds(const std::vector<GlobalIndex>* listed);
  // The first pass: the listed series into `sampleDB`, entry j for record j.
  void buildSample();
  // Lowers every record by the series of `page`, numbered by `numbering`.
  void checkPage(const PageContainer& page, const PageNumbering& numbering);
  // buildSample in window mode.
  void buildWindowSample();
  // One result line per record into `nndOut`.
  void writeNNDists();
  // With several ranks: the console lines of the later ranks' pages (this
  // rank's `share` is done) and every record's neighbour over all ranks.
  void mergeRanks(const PageShare& share);
  // Throws VintrelError (status 1) when the listed series, of `width` values
  // each (0: not known yet, the records alone), pass maxMemory:
  //   "the <n> listed series of width <w> need <x> MiB, above --max-memory
  //   <m> MiB: list fewer in \"<index file>\"" (without "of width <w>"
  //   while the width is not known).
  void checkListBound(std::int64_t width) const;

  // One record per listed series, ascending by index: the smallest squared
  // distance to any other series found so far and that series (+infinity
  // and kNoIndex: none yet); the distance only decreases, the neighbour
  // changes with it.
  std::vector<ind_nndist> records;
  PageContainer sampleDB;
  const char* folder;
  PageLedger pages;  // each page as the first pass found it, for the second
  std::int64_t numInds = 0;
  int numPages;
  int distType;  // the distance kernel (kernels/kernels.h distance): 0
  std::int64_t len = -1;
  std::int64_t width = 0;
  std::int64_t maxMemory;
  DatabaseWidth dbWidth;  // values per series of the database, from its first series line
  PassListener* listener;
  Console& console;
  WindowMode window;
  Ranks& ranks;
  const MemoryPages* memory;
  std::string listName;  // the index file, or "the listed indices"
  ReportLines nndOut;
  SegmentColumns measured;      // each page's segment means, kept from page to page
  GlobalIndex shareOffset = 0;  // global index of the first series of this rank's pages
  GlobalIndex windowsSkipped_ = 0;
};

// The step of the listed-series search over one loaded page.
// Lowers every record of records[recordBegin .. recordEnd-1] by series
// pageBegin .. pageEnd-1 of `page`, whose series i has global index
// numbering.at(i). Record j's series is sampleDB.series(j); a record never
// takes its own series, nor one of its exclusion zone. Each comparison abandons early against the record's distance;
// only a strictly smaller distance replaces it, so among equal distances the
// smaller global index stays when pages and ranges are visited in order.
// Records are independent of each other: disjoint record ranges may be
// processed apart. The work is spread over the run's threads
// (distance/neighbour_scan.h) with the results of the one-thread scan. Requires sampleDB.size() >= recordEnd and both
// containers of the same width. The page's segment means are measured into
// `scratch` (scanQueriesOnPage). Throws SearchCancelled once `cancel` is raised.
void checkRecordsOnPage(std::vector<ind_nndist>& records, std::size_t recordBegin, std::size_t recordEnd,
                        const PageContainer& sampleDB, const PageContainer& page, const PageNumbering& numbering,
                        std::size_t pageBegin, std::size_t pageEnd, CancelFlag cancel = {},
                        SegmentColumns* scratch = nullptr);

}  // namespace vintrel
