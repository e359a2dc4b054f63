// DiscordDetector: the discord search of run type 1.
//
// The first pass builds the candidate memory (MainMemory); the second reads
// every page again, gives each element its nearest neighbour over the whole
// database (never itself) and removes every element with a neighbour closer
// than r. The survivors are the discords at range r: all of them are reported,
// by decreasing nearest-neighbour distance, ties to the smaller global index.
//
// Its four reports, whose lines it hands to its Console (io/console.h; the
// command line's RunReports writes them as files of the folder):
//   "Output_discorddetector.txt"   run log: four lines of sizes and times
//   "Output_memory.txt"            memory log: "<elements> <figure>" per page,
//                                  first pass then second pass
//   "Output_discords.txt"          per discord its values, each followed by ' '
//   "Output_discordinds_dists.txt" per discord "<index>\t<distance>\t<neighbour>"
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "base/cancel.h"
#include "base/memory_bound.h"
#include "base/types.h"
#include "discords/main_memory.h"
#include "discords/page_sketches.h"
#include "discords/second_pass_pages.h"
#include "discords/window_rows.h"
#include "distance/neighbour_scan.h"
#include "io/console.h"
#include "io/report_file.h"
#include "io/report_names.h"
#include "kernels/kernels.h"
#include "kernels/segment_bound.h"
#include "pages/database_width.h"
#include "pages/page_container.h"
#include "pages/page_numbering.h"
#include "pages/page_pass.h"
#include "pages/page_reader.h"

namespace vintrel {

// The per-page figure of the second pass. The page's series walk the memory in
// turn, each from its first element, a step for every element reached (removed
// ones included); each removal adds its step number (from 1 within the walk of
// the removing series), and the figure is that sum / seriesCount (integer
// division; 0 without series). `removedBy[p]` is the page position of the
// series that removed element p of the memory as it stood when the page began,
// or -1 when p survived; every entry is below `seriesCount`. O(n log n) for
// n elements, whatever `seriesCount`.
std::int64_t removalStepFigure(const std::vector<std::int64_t>& removedBy, std::size_t seriesCount);

// The inner loop of the second pass, elements against one loaded page: for each element p in [first, last) of
// `elements` (global index elementIndices[p]), scans series 0 .. page.size()-1 of `page` (series i has global index
// numbering.at(i); the element and its exclusion zone are skipped) with scanForNeighbour. When a series lies strictly
// below r2, removedBy[p] is set to that series' position on the page and the element's neighbour is left as it was;
// otherwise removedBy[p] is -1 and nnDists[p] / nnIndices[p] hold the nearest series so far (ties keep the smaller
// global index). Each element's result depends on nothing but its own entries, so ranges are independent. The work is
// spread over the run's threads (distance/neighbour_scan.h); the results are those of the one-thread scan. Requires
// nnDists[p] >= r2. Requires every vector to hold at least `last` entries. `pageMeans`, when given, are the segment
// means of the page's series; otherwise they are measured into `scratch` (scanQueriesOnPage). Throws
// SearchCancelled once `cancel` is raised, the entries then left unspecified.
void refineElements(const PageContainer& elements, const std::vector<GlobalIndex>& elementIndices, std::size_t first,
                    std::size_t last, const PageContainer& page, const PageNumbering& numbering, double r2,
                    std::vector<double>& nnDists, std::vector<GlobalIndex>& nnIndices,
                    std::vector<std::int64_t>& removedBy, const SegmentColumns* pageMeans = nullptr,
                    CancelFlag cancel = {}, SegmentColumns* scratch = nullptr);

// Window mode's choice of discords that are different events: of `order`
// (positions, largest distance first), greedily those whose index idOf(p)
// lies at least `zone` from that of every one taken before, at most `limit`.
template <class IdOf>
std::vector<std::size_t> chooseApart(const std::vector<std::size_t>& order, IdOf&& idOf, GlobalIndex zone,
                                     std::size_t limit) {
  std::set<GlobalIndex> chosen;
  std::vector<std::size_t> apart;
  for (const std::size_t p : order) {
    if (apart.size() == limit) break;
    const GlobalIndex id = idOf(p);
    const auto next = chosen.lower_bound(id);
    if (next != chosen.end() && *next - id < zone) continue;
    if (next != chosen.begin() && id - *std::prev(next) < zone) continue;
    chosen.insert(id);
    apart.push_back(p);
  }
  return apart;
}

// What a discord search at one range is asked.
struct DiscordConfig {
  const char* folder = nullptr;             // the -f text, borrowed: the pages (or the report names' prefix)
  int numDiscords = 0;                      // -d: the console's note when fewer are found
  double threshold = 0;                     // the range r
  int numPages = 1;                         // -p
  int distType = 0;                         // the distance kernel (kernels/kernels.h distance): 0, the only one
  std::int64_t maxMemory = kNoMemoryBound;  // bytes the candidate memory may hold
  // Window mode: both passes run on the blocks of windows of this recording
  // (MainMemory::window). The discords reported are then chosen greedily from
  // the survivors, largest distance first, each outside the exclusion zone
  // of every one chosen before, so that they are different events; the
  // console block of each adds "Start:<sample>" after "Id:" and "NNbr start =
  // <sample>" after "NNbr = ", and "Output_discordinds_dists.txt" adds the
  // two starts as a fourth and fifth column. "Output_discords.txt" holds the
  // windows as compared (z-normalised unless --znorm 0).
  WindowMode window;
  PassListener* listener = nullptr;  // told of both passes (and the plot's), may be null
  SecondPassPolicy secondPass;
  // Window mode: the candidates that follow each other go by running rows
  // where that costs less than pair by pair (window_rows.h), always, or
  // never (for the tests).
  WindowRows::Choice windowRows = WindowRows::kWhenCheaper;
  // The database in memory instead of the page files of `folder`; borrowed,
  // may be null.
  const MemoryPages* memory = nullptr;
};

class DiscordDetector {
 public:
  // Makes the empty memory. `maxMemory` (bytes) bounds the candidate memory
  // of the first pass (MainMemory::checkMemoryBound).
  // Console lines, hints and report lines of both passes go to `console`. With several `ranks` each
  // pass reads this rank's share of the pages and the ranks merge their
  // results (candidate_ranks.h); reports and console lines are those of one
  // process but for the figures that depend on the shares, those of the rank
  // that read each page.
  DiscordDetector(const DiscordConfig& config, Console& console, Ranks& ranks = oneProcessRanks());
  DiscordDetector(const DiscordDetector&) = delete;
  DiscordDetector& operator=(const DiscordDetector&) = delete;

  // The whole run: both passes, the selection, the console lines and the four
  // reports, which it closes. Throws VintrelError when a page cannot be loaded
  // or a report cannot be written.
  void findDiscords();

  // The first pass; then every element gets distance +infinity and neighbour -1.
  // The first pass's last page may be kept for refineMemory (heldPageFirst),
  // which is to follow.
  void initMemory();
  // The second pass over every page (or block of windows): console
  // "(Phase2) Finding the discords..............", one "---(Phase2) Checking
  // page#<k+1> of <numPages>" line and one memory-log line per page, then
  // "End memmory size = <elements>" on the console and in the run log.
  // Elements are removed at range `threshold` (refinePage).
  void refineMemory();
  // "(Phase2) Time to find discords: <seconds>sec." on the console and in the
  // run log.
  void logPhase2Time(double seconds);
  // Tells the console that the four reports are complete (RunReports closes
  // them, with ReportFile::close's errors).
  void closeReports();
  // The second-pass step for one loaded page numbered by `numbering`: lowers
  // each element's nearest-neighbour distance, removes (with its entries) each element that has a series strictly
  // within r, and appends the page's figure (removalStepFigure) to avrComparisonsPerPage.
  // `pageMeans`, when given, are the segment means of the page's series.
  void refinePage(const PageContainer& page, const PageNumbering& numbering, const SegmentColumns* pageMeans = nullptr);

  // refinePage's step for a page of `pageSize` series from what another
  // way than scanning it found for each element (SecondPassPages::found).
  void refineFound(const std::vector<NeighbourQuery>& found, std::size_t pageSize);
  // Appends the figure of a page of `pageSize` series and removes every
  // element with removedBy[p] >= 0, with its entries.
  void removeElements(const std::vector<std::int64_t>& removedBy, std::size_t pageSize);
  // Moves the numDiscords (all) elements into discords and ranked (with the
  // square roots of their distances), by decreasing distance,
  // equal distances by increasing global index; in window mode only those
  // outside the exclusion zones of the ones taken before, and numDiscords
  // becomes their count. The rest of the memory is left in it.
  void selectDiscords();
  // Prints the blocks of the first ten discords and writes every discord to
  // "Output_discordinds_dists.txt" and "Output_discords.txt".
  void writeDiscords();

  // Squared distance over the current width (see kernels/kernels.h).
  double distance(const float* a, const float* b, bool earlyAbandon, double bound) const {
    return vintrel::distance(distType, a, b, width, earlyAbandon, bound);
  }

  // The results, after findDiscords (or the --top search that runs it): the
  // discords by rank, their series (as compared), and each one's global
  // index, Euclidean nearest-neighbour distance and neighbour.
  const PageContainer& discordSeries() const { return discords; }
  const std::vector<ind_nndist>& discordRecords() const { return ranked; }
  double range() const { return threshold; }
  // Each page as the first pass found it, for a pass over the pages after
  // the run (the figure's).
  PageLedger& ledger() const { return pages; }
  // The candidate memory, before the selection.
  const MainMemory& memory() const { return mainMemory; }

 private:
  friend class TopDiscordSearch;  // runs the passes in rounds at ranges of its own
  friend void mergeSecondPass(DiscordDetector& detector, const std::vector<GlobalIndex>& merged,
                              const std::vector<std::int64_t>& sizes);
  friend std::vector<GlobalIndex> identicalNeighbours(DiscordDetector& detector, const PageContainer& queries,
                                                      const std::vector<GlobalIndex>& ids);

  const char* folder;
  double threshold;
  int numPages;
  int distType;  // the distance kernel (kernels/kernels.h distance): 0
  std::int64_t len;
  std::int64_t width;
  std::int64_t numDiscords;
  Console& console;  // where the console lines go
  ReportLines logOut;
  ReportLines memOut;
  ReportLines discordsOut;
  ReportLines indsDistsOut;
  MainMemory mainMemory;
  PageContainer discords;                           // the discords' series, in rank order
  std::vector<ind_nndist> ranked;                   // theirs, Euclidean distances (ReportDistance), in rank order
  std::vector<std::int64_t> avrComparisonsPerPage;  // second-pass figure of each page
  // Per element of the memory, beside its global index (MainMemory): the
  // smallest squared distance so far and that series. Columns, not records:
  // the scans and the ranks' reduction take them so.
  std::vector<double> nnDists;
  std::vector<GlobalIndex> nnIndices;
  DatabaseWidth dbWidth;           // the width every page must hold
  PassListener* listener;          // DiscordConfig::listener
  SecondPassPolicy secondPass;     // DiscordConfig::secondPass
  WindowRows::Choice windowRows;   // DiscordConfig::windowRows
  PageSketches sketches;           // what the first pass kept of each page
  WindowMode window;               // DiscordConfig::window
  const MemoryPages* memoryPages;  // DiscordConfig::memory
  // Each page as the first pass found it; every later pass (the second, the
  // figure's) must find it so. Reading a page records or checks it, also
  // from a const detector.
  mutable PageLedger pages;
  // The segment means of each page the second pass measures, kept from page
  // to page.
  SegmentColumns measured;
};

}  // namespace vintrel
