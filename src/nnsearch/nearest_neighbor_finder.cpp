/*
 * Finds the nearest neighbour of each listed series and reports it. Construction does the
 * preparation: the list is read, sorted and shared among the ranks, its memory need is checked,
 * and the listed series are gathered into sampleDB. From then on records[j] and series j of
 * sampleDB belong together, and every later step relies on that pairing. The search scans this
 * rank's share of pages, or blocks of windows, against all records, merges the ranks' results and
 * writes the report. Distances stay squared in the records until they are written.
 */
#include "nnsearch/nearest_neighbor_finder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/error.h"
#include "base/stopwatch.h"
#include "base/wire.h"
#include "distance/neighbour_scan.h"
#include "kernels/kernels.h"
#include "nnsearch/index_file.h"
#include "pages/page_pass.h"
#include "pages/page_ranks.h"
#include "pages/page_reader.h"
#include "recording/window_pass.h"
#include "threshold/sample_ranks.h"
#include "threshold/sample_reader.h"

namespace vintrel {

namespace {

constexpr const char* kListedIndices = "the listed indices";

std::string indexFilePath(const char* folder) {
  std::string path(folder);
  path += "Output_indsNND.txt";
  return path;
}

}  // namespace

NearestNeighborFinder::NearestNeighborFinder(const char* folder, int numPages, int distType, std::int64_t maxMemory,
                                             PassListener* listener, Console& console, const WindowMode& window,
                                             Ranks& ranks, const std::vector<GlobalIndex>* listed,
                                             const MemoryPages* memory)
    : folder(folder),
      numPages(numPages),
      distType(distType),
      maxMemory(maxMemory),
      listener(listener),
      console(console),
      window(window),
      ranks(ranks),
      memory(memory),
      listName(listed != nullptr ? kListedIndices : indexFilePath(folder)),
      nndOut(console, kNeighbourReport) {
  // The order matters: the bound needs numInds from the list, and the sample needs the records.
  // The width is not known yet, so the check with 0 counts only the bookkeeping per series and can
  // refuse a hopeless list before any series is gathered.
  readInds(listed);
  checkOnEveryRank([this] { checkListBound(0); });
  buildSample();
}

// Needs the width that buildSample sets; both series must hold that many values.
double NearestNeighborFinder::distance(const float* a, const float* b, bool earlyAbandon, double bound) const {
  return vintrel::distance(distType, a, b, width, earlyAbandon, bound);
}

// Leaves one record per distinct index, in ascending order and the same on every rank. A list of
// 7, 3, 7 becomes records for 3 and 7. Both sample builders rely on the order to tell which index
// was not found.
void NearestNeighborFinder::readInds(const std::vector<GlobalIndex>* listed) {
  std::vector<GlobalIndex> inds;
  if (listed != nullptr) {
    inds = *listed;
  } else if (ranks.rank() == 0) {
    openWithFolderHint(folder, [&] { inds = readIndexFile(indexFilePath(folder)); });
  }
  if (ranks.rank() == 0) {
    std::sort(inds.begin(), inds.end());
    inds.erase(std::unique(inds.begin(), inds.end()), inds.end());
  }
  // Only rank 0 has read the file and sorted the list, so the other ranks replace whatever they
  // hold with its list.
  if (ranks.size() > 1) {
    WireWriter out;
    out.putVector(inds);
    std::string bytes = out.take();
    ranks.broadcast(bytes);
    WireReader in(bytes);
    inds = in.getVector<GlobalIndex>();
  }
  records.clear();
  records.reserve(inds.size());
  for (const GlobalIndex ind : inds) {
    records.push_back(ind_nndist{ind});
  }
  numInds = static_cast<std::int64_t>(records.size());
}

void NearestNeighborFinder::buildWindowSample() {
  checkOnEveryRank([this] { checkListBound(window.shape.length); });
  std::vector<GlobalIndex> wanted;
  wanted.reserve(records.size());
  for (const ind_nndist& record : records) wanted.push_back(record.index);
  std::vector<GlobalIndex> found;
  GlobalIndex skipped = 0;
  const GlobalIndex windows =
      buildSampleFromWindows(window, wanted, sampleDB, found, skipped, console, listener, ranks);
  windowsSkipped_ = skipped;
  if (skipped > 0 && ranks.rank() == 0) {
    console.notice(skipped, " of ", windows, " windows hold a missing value and are skipped");
  }
  // Both lists ascend, so the first position where they differ names the first window that was not
  // found. With 2, 5 and 9 wanted and 2 and 9 found, position 1 compares 9 with 5 and window 5 is
  // reported. An index below the window count exists but holds a missing value; any other is past
  // the recording's end.
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    if (j < found.size() && found[j] == wanted[j]) continue;
    std::string message = listName + ": window " + std::to_string(wanted[j]);
    message += wanted[j] < windows ? " holds a missing value: it is no series"
                                   : " names no window: the recording holds " + std::to_string(windows) + " windows";
    throw EveryRankError(message, kExitFailure);
  }
  width = window.shape.length;
}

void NearestNeighborFinder::buildSample() {
  if (window.on()) {
    buildWindowSample();
    return;
  }
  std::vector<GlobalIndex> wanted;
  wanted.reserve(records.size());
  for (const ind_nndist& record : records) wanted.push_back(record.index);

  SampleScan scan;
  scan.ledger = &pages;
  scan.memory = memory;
  scan.widthKnown = [this](std::int64_t w) { checkListBound(w); };
  const GatheredSample gathered = gatherSampleFromPages(ranks, folder, numPages, wanted, scan, sampleDB, console,
                                                        listener, [this](std::int64_t w) { checkListBound(w); });
  const GlobalIndex seriesCount = gathered.seriesCount;
  shareOffset = gathered.shareOffset;
  // Each listed series that was found takes one place in sampleDB, so its size is also the
  // position of the first record without a series. With 3, 7 and 900 listed and two series
  // gathered, records[2] gives 900 for the message.
  if (sampleDB.size() < records.size()) {
    // The wanted indices are ascending, so the first one not found and every
    // one after it lie beyond the last series.
    std::string message = listName;
    message += ": global index ";
    message += std::to_string(records[sampleDB.size()].index);
    message += " names no series: the database (-p ";
    message += std::to_string(numPages);
    message += ") holds ";
    message += std::to_string(seriesCount);
    message += " series";
    throw EveryRankError(message, kExitFailure);
  }
  dbWidth = scan.dbWidth;
  // A width of -1 becomes 0, so the distance functions are not handed a negative length.
  width = dbWidth.width == -1 ? 0 : dbWidth.width;
}

// The parameter hides the member of the same name, which is set only after the sample has been
// built. A need exactly equal to maxMemory still passes. At width 128 the values alone take 512
// bytes per series, before the record and the index entry are added.
void NearestNeighborFinder::checkListBound(std::int64_t width) const {
  // Per listed series: its values, its record and its entry in the list of
  // wanted indices.
  const std::int64_t perSeries =
      bytesOf(width, sizeof(float)) + std::int64_t{sizeof(ind_nndist)} + std::int64_t{sizeof(GlobalIndex)};
  const std::int64_t needed = bytesOf(numInds, perSeries);
  if (needed <= maxMemory) return;
  std::string message = "the ";
  message += std::to_string(numInds);
  message += " listed series";
  if (width > 0) {
    message += " of width ";
    message += std::to_string(width);
  }
  message += " need ";
  message += mibText(needed);
  std::string advice = "list fewer in ";
  // A file path is put in quotes; the fixed phrase for a list passed in by the caller is not.
  advice += listName == kListedIndices ? listName : '"' + listName + '"';
  throwAboveMemoryBound(message, maxMemory, advice);
}

void NearestNeighborFinder::checkPage(const PageContainer& page, const PageNumbering& numbering) {
  checkRecordsOnPage(records, 0, static_cast<std::size_t>(numInds), sampleDB, page, numbering, 0, page.size(),
                     cancelFlagOf(listener), &measured);
}

// May run only after the constructor has filled records and sampleDB. Each page or block goes
// through checkPage, which tightens the same records, so after the pass they hold the best
// neighbour within this rank's share. Only mergeRanks makes that the best of the whole database.
void NearestNeighborFinder::findNearestNeighbors() {
  const Stopwatch clock;
  const PageShare share = pageShareOf(numPages, ranks.rank(), ranks.size());
  PagePass pass("Neighbours", folder, numPages, listener);
  pass.ledger = &pages;
  pass.memory = memory;
  // Limits the pass to this rank's pages; shareOffset, found while the sample was gathered, goes
  // with them for the numbering of their series.
  pass.onlyShare(share, shareOffset);
  pass.pageLine = [this](std::int64_t k, bool) {
    console.line("---(NNDists for sample) Checking page#", k + 1, " of ", numPages);
  };
  if (window.on()) {
    const auto blockLine = [this](std::int64_t k, GlobalIndex) {
      console.line("---(NNDists for sample) Checking block#", k + 1);
    };
    pass.pageLine = [&blockLine](std::int64_t k, bool) { blockLine(k, 0); };
    windowEach(pass, window, [this](const PageContainer& block, std::int64_t, const PageNumbering& numbering) {
      checkPage(block, numbering);
    });
    pass.end();
    if (window.share.divided) writeBlockLines(pass, ranks, blockLine);
  } else {
    pass.loadEach(len, width, dbWidth, ShapeReset::kAfterEachPage,
                  [this](const PageContainer& page, std::int64_t, GlobalIndex offset) { checkPage(page, offset); });
  }
  pass.end();
  mergeRanks(share);
  // Taken after the merge, so the reported time covers the exchange between ranks but not the
  // writing of the report.
  const double seconds = clock.seconds();
  nndOut << "Time to compute NNDists = " << seconds << "sec.";
  nndOut.endLine();
  writeNNDists();
  console.closeReports({kNeighbourReport});
}

void NearestNeighborFinder::mergeRanks(const PageShare& share) {
  if (ranks.size() == 1) return;
  // Prints the lines of the pages behind this rank's share: with 10 pages and share.last at 4,
  // those for page# 5 to 10. In window mode the loop starts at numPages and prints nothing, as
  // block lines are written by the search itself.
  for (std::int64_t k = window.on() ? numPages : share.last; k < numPages; ++k) {
    console.line("---(NNDists for sample) Checking page#", k + 1, " of ", numPages);
  }
  // The arrays are matched by position across ranks, which works because every rank built its
  // records from the same broadcast list.
  std::vector<double> dists(records.size());
  std::vector<GlobalIndex> indices(records.size());
  for (std::size_t j = 0; j < records.size(); ++j) {
    dists[j] = records[j].distance;
    indices[j] = records[j].neighbour;
  }
  ranks.minNeighbours(dists, indices);
  for (std::size_t j = 0; j < records.size(); ++j) {
    records[j].distance = dists[j];
    records[j].neighbour = indices[j];
  }
}

void NearestNeighborFinder::writeNNDists() {
  nndOut.hold();
  for (const ind_nndist& record : records) {
    // The root is taken only here: a stored 6.25 is written as 2.5. Lines follow the ascending
    // order of the records, not the order of the index file.
    nndOut << record.index << '\t' << ReportDistance{std::sqrt(record.distance)} << '\t' << record.neighbour;
    if (window.on()) {
      nndOut << '\t' << window.start(record.index) << '\t'
             << (record.neighbour == kNoIndex ? kNoIndex : window.start(record.neighbour));
    }
    nndOut.endLine();
  }
  nndOut.release();
}

// Works on the records in [recordBegin, recordEnd), with `sampleDB` indexed by the same positions.
// What earlier pages found goes in as each query's nearest, so a page can only improve on it. The
// records are written back after the scan; if the scan throws, they still hold the state before
// this page.
void checkRecordsOnPage(std::vector<ind_nndist>& records, std::size_t recordBegin, std::size_t recordEnd,
                        const PageContainer& sampleDB, const PageContainer& page, const PageNumbering& numbering,
                        std::size_t pageBegin, std::size_t pageEnd, CancelFlag cancel, SegmentColumns* scratch) {
  // No distance lies below minus infinity, so this threshold keeps every query in the scan to the
  // end.
  constexpr double kNeverRemove = -std::numeric_limits<double>::infinity();
  // The comparison guards the unsigned subtraction, which would wrap to a huge size for a reversed
  // range; such a range gives no queries.
  std::vector<NeighbourQuery> queries(recordEnd > recordBegin ? recordEnd - recordBegin : 0);
  for (std::size_t j = recordBegin; j < recordEnd; ++j) {
    NeighbourQuery& query = queries[j - recordBegin];
    query.series = sampleDB.series(j);
    query.nearest = records[j];
  }
  scanQueriesOnPage(queries, page, numbering, pageBegin, pageEnd, kNeverRemove, nullptr, cancel, scratch);
  for (std::size_t j = recordBegin; j < recordEnd; ++j) records[j] = queries[j - recordBegin].nearest;
}

}  // namespace vintrel
