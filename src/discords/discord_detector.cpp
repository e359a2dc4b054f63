/*
 * Runs the two-pass discord search on one rank and writes its reports. findDiscords drives it:
 * initMemory builds the candidate memory with the first pass, refineMemory scans this rank's share
 * of the pages against it, selectDiscords ranks the survivors and writeDiscords prints them. Each
 * candidate stands at the same position in mainMemory.elements, mainMemory.elementIndices, nnDists
 * and nnIndices, and removeElements compacts the four together after a page or block. Distances
 * stay squared and are compared with the squared threshold until selectDiscords takes the root.
 * The order of the steps matters, as each reads the arrays the one before it left.
 */
#include "discords/discord_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <string>

#include "base/stopwatch.h"
#include "discords/candidate_ranks.h"
#include "distance/neighbour_scan.h"
#include "pages/chosen_series.h"
#include "pages/page_pass.h"
#include "pages/page_ranks.h"
#include "recording/window_pass.h"

namespace vintrel {

namespace {

// " (<s> s)": the time window `i` starts at, when the sampling rate is known.
std::string secondsAfter(const WindowMode& window, GlobalIndex i) {
  // A missing neighbour has no start time, so kNoIndex must not reach window.start here.
  if (window.rate <= 0 || i == kNoIndex) return "";
  return " (" + secondsText(window.start(i), window.rate) + " s)";
}

// Counts of values 0 .. n-1 with prefix sums (a Fenwick tree).
class PrefixCounts {
 public:
  explicit PrefixCounts(std::size_t n) : tree_(n + 1, 0) {}
  void add(std::size_t value) {
    // i & (~i + 1) is the lowest set bit of i, and adding it steps to the next wider slot that
    // covers the value. Adding value 4 to a tree of 9 slots touches slots 5, 6 and 8.
    for (std::size_t i = value + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  // Number of values added that are below `value`.
  std::int64_t countBelow(std::size_t value) const {
    std::int64_t sum = 0;
    // Taking the lowest set bit off steps to the slot that ends where this one begins.
    // countBelow(6) adds slot 6 (values 4 and 5) and slot 4 (values 0 to 3); countBelow(0) runs no
    // step and gives 0.
    for (std::size_t i = value; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
  }

 private:
  // Slot i counts the values from i minus its lowest set bit up to i - 1. Slot 0 stays unused,
  // because 0 has no set bit to step by.
  std::vector<std::int64_t> tree_;
};

}  // namespace

// removedBy[p] is the position in the page of the series that removed element p, negative when p
// survived. The figure sums, over the removed elements, how many elements the remover had walked
// when it reached its victim, and divides by the page's series in whole numbers. For {3, -1, 1, 5}
// and 6 series the walks are 1, 3 and 2 steps long, so the result is 6 / 6 = 1.
std::int64_t removalStepFigure(const std::vector<std::int64_t>& removedBy, std::size_t seriesCount) {
  if (seriesCount == 0) return 0;
  // When series r begins its walk, element p stands at position p minus the
  // earlier elements already removed by series before r. The tree counts
  // the removing series by rank among themselves: one over the page's series
  // would be 800 KB of fresh memory zeroed for each page on one thread.
  std::vector<std::int64_t> removers;
  for (const std::int64_t r : removedBy) {
    if (r >= 0) removers.push_back(r);
  }
  std::sort(removers.begin(), removers.end());
  // One series can remove several elements; without duplicates each remover has one rank and the
  // tree needs no more slots than there are distinct removers.
  removers.erase(std::unique(removers.begin(), removers.end()), removers.end());
  PrefixCounts removedEarlier(removers.size());
  std::int64_t sum = 0;
  for (std::size_t p = 0; p < removedBy.size(); ++p) {
    if (removedBy[p] < 0) continue;
    const auto rank =
        static_cast<std::size_t>(std::lower_bound(removers.begin(), removers.end(), removedBy[p]) - removers.begin());
    // Elements are visited by rising p, so the tree holds just those before p, and countBelow
    // leaves out the ones the same series removed. In the example element 3 has remover rank 2,
    // both earlier removals rank below it, and its position is 3 - 2 = 1.
    const std::int64_t position = static_cast<std::int64_t>(p) - removedEarlier.countBelow(rank);
    sum += position + 1;
    removedEarlier.add(rank);
  }
  return sum / static_cast<std::int64_t>(seriesCount);
}

// Scans the elements first to last - 1 against one page without changing the memory's layout. It
// writes removedBy for each of them, and the caller compacts afterwards through removeElements. r2
// is the squared threshold, the same scale as nnDists.
void refineElements(const PageContainer& elements, const std::vector<GlobalIndex>& elementIndices, std::size_t first,
                    std::size_t last, const PageContainer& page, const PageNumbering& numbering, double r2,
                    std::vector<double>& nnDists, std::vector<GlobalIndex>& nnIndices,
                    std::vector<std::int64_t>& removedBy, const SegmentColumns* pageMeans, CancelFlag cancel,
                    SegmentColumns* scratch) {
  // The test keeps the unsigned subtraction from wrapping to a huge size when the range is empty
  // or reversed.
  std::vector<NeighbourQuery> queries(last > first ? last - first : 0);
  for (std::size_t p = first; p < last; ++p) {
    NeighbourQuery& query = queries[p - first];
    query.series = elements.series(p);
    // The query starts from the best neighbour found on earlier pages, so the nearest distance
    // carries on from page to page instead of starting afresh.
    query.nearest = {elementIndices[p], nnDists[p], nnIndices[p]};
  }
  scanQueriesOnPage(queries, page, numbering, 0, page.size(), r2, pageMeans, cancel, scratch);
  for (std::size_t p = first; p < last; ++p) {
    const NeighbourQuery& query = queries[p - first];
    removedBy[p] = query.removedAt;
    // A removed element keeps its old distance and neighbour; they are dropped with it when the
    // arrays are compacted.
    if (removedBy[p] < 0) {
      nnDists[p] = query.nearest.distance;
      nnIndices[p] = query.nearest.neighbour;
    }
  }
}

DiscordDetector::DiscordDetector(const DiscordConfig& config, Console& console, Ranks& ranks)
    : folder(config.folder),
      threshold(config.threshold),
      numPages(config.numPages),
      distType(config.distType),
      len(-1),
      width(-1),
      numDiscords(config.numDiscords),
      console(console),
      logOut(console, kDiscordRunLog),
      memOut(console, kMemoryLog),
      discordsOut(console, kDiscordValues),
      indsDistsOut(console, kDiscordIndices),
      mainMemory(config.folder, config.threshold, config.numPages, config.distType, -1, -1, config.maxMemory, console,
                 ranks),
      listener(config.listener),
      secondPass(config.secondPass),
      windowRows(config.windowRows),
      window(config.window),
      memoryPages(config.memory) {
  // mainMemory reports through these members by address, so they must stay alive and in place for
  // as long as it uses them.
  mainMemory.logOut = &logOut;
  mainMemory.memOut = &memOut;
  mainMemory.ledger = &pages;
}

// The settings have to be in place before buildMemory, which runs the first pass with them. The
// neighbour arrays can be sized only afterwards, when the number of candidates is known.
void DiscordDetector::initMemory() {
  mainMemory.listener = listener;
  mainMemory.keepLastPage = secondPass.held != SecondPassPolicy::Held::kNever;
  mainMemory.sketches = secondPass.sketch != SecondPassPolicy::Sketch::kNever ? &sketches : nullptr;
  mainMemory.window = window;
  mainMemory.memoryPages = memoryPages;
  mainMemory.buildMemory();
  const std::size_t n = mainMemory.elements.size();
  // Infinity with kNoIndex means no neighbour found yet, so any finite distance is lower. An
  // element that meets no neighbour in the whole pass keeps both values to the end.
  nnDists.assign(n, std::numeric_limits<double>::infinity());
  nnIndices.assign(n, kNoIndex);
}

void DiscordDetector::findDiscords() {
  initMemory();
  // Started after initMemory, so the logged time covers the second pass and the selection but not
  // the first pass.
  const Stopwatch clock;
  refineMemory();
  const std::int64_t wanted = numDiscords;
  // selectDiscords takes its count from numDiscords, so here every survivor is ranked and later
  // written, not just the number asked for. That number is kept in wanted and serves only the
  // message below. In window mode selectDiscords can lower numDiscords again.
  numDiscords = static_cast<std::int64_t>(mainMemory.elements.size());
  selectDiscords();
  if (wanted > numDiscords) {
    console.line("There are less elements in memory than required discords! Available memory elements ", numDiscords);
  }
  logPhase2Time(clock.seconds());
  writeDiscords();
  closeReports();
}

void DiscordDetector::refineMemory() {
  // A later rank checks its pages against the database's first series line.
  if (mainMemory.share.first > 0) dbWidth = mainMemory.dbWidth;
  console.line("(Phase2) Finding the discords..............");
  // The memory the pass starts from, by which the ranks' results are merged.
  const std::vector<GlobalIndex> merged =
      mainMemory.ranks.size() > 1 ? mainMemory.elementIndices : std::vector<GlobalIndex>{};
  std::vector<std::int64_t> sizes;  // the memory after each page of the share
  PagePass pass("Phase 2", folder, numPages, listener);
  pass.ledger = &pages;
  pass.memory = memoryPages;
  pass.onlyShare(mainMemory.share, mainMemory.shareOffset);
  pass.pageLine = [this](std::int64_t k, bool) { console.line("---(Phase2) Checking page#", k + 1, " of ", numPages); };
  // Runs after the page's elements were removed: it reads the new memory size and the figure
  // removeElements has just appended. This keeps sizes and avrComparisonsPerPage equally long, as
  // mergeSecondPass pairs them by position.
  const auto logPage = [&] {
    sizes.push_back(static_cast<std::int64_t>(mainMemory.elements.size()));
    memOut << sizes.back() << " " << avrComparisonsPerPage.back();
    memOut.endLine();
  };
  const double r2 = threshold * threshold;
  const PassElements elements{mainMemory.elements, mainMemory.elementIndices, nnDists, nnIndices};
  // The page the first pass ended with may still be in memory: when that
  // pays, it is scanned first instead of being read again at the end, and
  // its result is taken at its turn, after the pages before it, as the pass
  // in page order would find it. Either way one page is in memory at a time.
  SecondPassPages values(secondPass, pass.source(), sketches, mainMemory.lastPage, cancelFlagOf(listener));
  values.scanHeldFirst(elements, r2);
  const auto blockLine = [this](std::int64_t k, GlobalIndex) { console.line("---(Phase2) Checking block#", k + 1); };
  if (window.on()) {
    pass.pageLine = [&blockLine](std::int64_t k, bool) { blockLine(k, 0); };
    std::optional<WindowRows> rows;
    if (windowRows != WindowRows::kNever)
      rows.emplace(window, mainMemory.elements, mainMemory.elementIndices, windowRows);
    windowEachSampled(
        pass, window,
        [&](const PageContainer& block, std::int64_t, const PageNumbering& numbering, const BlockSamples& samples) {
          // Without usable rows the block is compared like an ordinary page.
          if (!rows || !rows->any()) {
            refinePage(block, numbering);
          } else {
            // Sized anew for each block, since earlier blocks may have shrunk the memory; -1 marks
            // an element as surviving until refineBlock says otherwise.
            std::vector<std::int64_t> removedBy(mainMemory.elements.size(), -1);
            rows->refineBlock(block, numbering, samples, mainMemory.elements, mainMemory.elementIndices, r2, nnDists,
                              nnIndices, removedBy, cancelFlagOf(listener));
            removeElements(removedBy, block.size());
          }
          logPage();
        });
  } else {
    // Carries the choice made by values.get in the loading callback below to the page callback,
    // which must know whether to scan the page or take results already found.
    SecondPassPages::Way way = SecondPassPages::Way::kWhole;
    pass.loadEach(
        len, width, dbWidth, ShapeReset::kAfterEachPageButLast,
        [&](const PageContainer& page, std::int64_t k, GlobalIndex offset) {
          if (way == SecondPassPages::Way::kWhole || way == SecondPassPages::Way::kKeptValues) {
            refinePage(page, offset, values.means(k, page.size()));
          } else {
            // Here the neighbours come from values.found() rather than from a scan of page, and
            // len serves as the number of series for the removal figure.
            refineFound(values.found(), static_cast<std::size_t>(len));
          }
          logPage();
        },
        [&](std::int64_t k, GlobalIndex offset, PageContainer& page, GlobalIndex& series) {
          std::uint64_t bytes = 0;
          way = values.get(k, offset, elements, r2, page, len, width, dbWidth, bytes, series);
          return bytes;
        });
  }
  pass.end();
  if (window.share.divided) writeBlockLines(pass, mainMemory.ranks, blockLine);
  // Each rank has so far removed only what its own pages rule out. The merge leaves the same
  // survivors and neighbours on every rank, so the count below must be read after it.
  mergeSecondPass(*this, merged, sizes);
  const std::int64_t survivors = static_cast<std::int64_t>(mainMemory.elements.size());
  console.line("End memmory size = ", survivors);
  logOut << "End memmory size = " << survivors;
  logOut.endLine();
}

void DiscordDetector::logPhase2Time(double seconds) {
  console.line("(Phase2) Time to find discords: ", seconds, "sec.");
  logOut << "(Phase2) Time to find discords: " << seconds << "sec.";
  logOut.endLine();
}

void DiscordDetector::closeReports() {
  console.closeReports({kDiscordRunLog, kMemoryLog, kDiscordValues, kDiscordIndices});
}

// Compares every element still in memory with the whole page, then drops the removed ones.
// numbering turns positions in the page into the global indices that nearest neighbours are
// recorded by.
void DiscordDetector::refinePage(const PageContainer& page, const PageNumbering& numbering,
                                 const SegmentColumns* pageMeans) {
  const double r2 = threshold * threshold;
  const PageContainer& elements = mainMemory.elements;
  const std::size_t n = elements.size();
  std::vector<std::int64_t> removedBy(n, -1);
  refineElements(elements, mainMemory.elementIndices, 0, n, page, numbering, r2, nnDists, nnIndices, removedBy,
                 pageMeans, cancelFlagOf(listener), &measured);
  removeElements(removedBy, page.size());
}

// Does refinePage's bookkeeping for a scan that was already made. found must match the memory
// entry by entry, because removeElements reads removedBy at each element's position.
void DiscordDetector::refineFound(const std::vector<NeighbourQuery>& found, std::size_t pageSize) {
  std::vector<std::int64_t> removedBy(found.size(), -1);
  for (std::size_t p = 0; p < found.size(); ++p) {
    removedBy[p] = found[p].removedAt;
    if (removedBy[p] >= 0) continue;
    nnDists[p] = found[p].nearest.distance;
    nnIndices[p] = found[p].nearest.neighbour;
  }
  removeElements(removedBy, pageSize);
}

// Appends one figure per call, even when nothing is removed, because logPage reads the last one.
// The survivors keep their order, which mergeSecondPass relies on when it walks the starting list
// and the survivors side by side.
void DiscordDetector::removeElements(const std::vector<std::int64_t>& removedBy, std::size_t pageSize) {
  PageContainer& elements = mainMemory.elements;
  std::vector<GlobalIndex>& elementIndices = mainMemory.elementIndices;
  const std::size_t n = elements.size();
  avrComparisonsPerPage.push_back(removalStepFigure(removedBy, pageSize));

  std::vector<bool> keep(n);
  std::size_t out = 0;
  for (std::size_t p = 0; p < n; ++p) {
    keep[p] = removedBy[p] < 0;
    if (!keep[p]) continue;
    // out never passes p, so a slot is overwritten only after it was read. With removedBy {-1, 3,
    // -1} element 0 stays, element 2 moves to slot 1 and out ends at 2.
    elementIndices[out] = elementIndices[p];
    nnDists[out] = nnDists[p];
    nnIndices[out] = nnIndices[p];
    ++out;
  }
  if (out == n) return;
  elements.keepOnly(keep);
  elementIndices.resize(out);
  nnDists.resize(out);
  nnIndices.resize(out);
}

void DiscordDetector::selectDiscords() {
  PageContainer& elements = mainMemory.elements;
  std::vector<GlobalIndex>& elementIndices = mainMemory.elementIndices;
  // A negative count gives 0 and one above the memory's size gives all elements.
  std::size_t taken = std::min(static_cast<std::size_t>(std::max<std::int64_t>(numDiscords, 0)), elements.size());
  // Largest distance first; a stable sort keeps equal distances in memory
  // order, which is the order of global indices.
  std::vector<std::size_t> order(elements.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return nnDists[a] > nnDists[b]; });
  if (window.on()) {
    order = chooseApart(
        order, [&elementIndices](std::size_t s) { return elementIndices[s]; }, window.zone(), taken);
    taken = order.size();
    // The windows chosen may be fewer than asked for, and writeDiscords loops up to numDiscords
    // over ranked and discords, so the count has to follow.
    numDiscords = static_cast<std::int64_t>(taken);
  }

  discords.reset(elements.width(), taken);
  for (std::size_t k = 0; k < taken; ++k) {
    const std::size_t s = order[k];
    discords.append(elements.series(s));
    // nnDists holds squared distances, so 25 is reported as 5; infinity stays infinity. This loop
    // must come before keepOnly below, as order holds positions in the memory before it is
    // compacted.
    ranked.push_back({elementIndices[s], std::sqrt(nnDists[s]), nnIndices[s]});
  }
  // What was not chosen stays in the memory, still in index order, with its arrays rebuilt to
  // match. Outside window mode a count covering all elements leaves it empty.
  std::vector<bool> keep(elements.size(), true);
  for (std::size_t k = 0; k < taken; ++k) keep[order[k]] = false;
  std::vector<GlobalIndex> restIndices;
  std::vector<double> restDists;
  std::vector<GlobalIndex> restNeighbours;
  for (std::size_t p = 0; p < keep.size(); ++p) {
    if (!keep[p]) continue;
    restIndices.push_back(elementIndices[p]);
    restDists.push_back(nnDists[p]);
    restNeighbours.push_back(nnIndices[p]);
  }
  elements.keepOnly(keep);
  elementIndices = std::move(restIndices);
  nnDists = std::move(restDists);
  nnIndices = std::move(restNeighbours);
}

void DiscordDetector::writeDiscords() {
  // A window without neighbour has none's index, -1, as its start too.
  const auto startOf = [this](GlobalIndex i) { return i == kNoIndex ? kNoIndex : window.start(i); };
  indsDistsOut.hold();
  discordsOut.hold();
  // The discords' values, 128 or so numbers a line, take the time: the lines
  // of a batch are made on all threads, then written in order.
  constexpr std::int64_t kBatch = 4096;
  std::vector<std::string> valueLines;
  for (std::int64_t first = 0; first < numDiscords; first += kBatch) {
    // The last batch may be short: 10000 discords give batches of 4096, 4096 and 1808.
    const std::int64_t last = std::min(numDiscords, first + kBatch);
    valueLines.assign(static_cast<std::size_t>(last - first), std::string());
#pragma omp parallel for schedule(dynamic, 16) if (last - first > 64)
    for (std::int64_t i = first; i < last; ++i) {
      // Every page holds the database's width, so the discords' width is the
      // width of the last page.
      const float* values = discords.series(static_cast<std::size_t>(i));
      // Each thread appends only to the line of its own i, so no lock is needed. The assign above
      // emptied the lines, otherwise a batch would add to the text of the one before.
      std::string& line = valueLines[static_cast<std::size_t>(i - first)];
      for (std::int64_t j = 0; j < discords.width(); ++j) {
        appendReportNumber(line, values[j]);
        line += ' ';
      }
    }
    for (std::int64_t i = first; i < last; ++i) {
      const ind_nndist& d = ranked[static_cast<std::size_t>(i)];
      // Only the ten largest are shown in full on the console; the report lines below are written
      // for each discord.
      if (i < 10) {
        console.line("------------Discord# ", i, "----------");
        console.line("Id:", d.index);
        if (window.on()) console.line("Start:", window.start(d.index), secondsAfter(window, d.index));
        console.line("NNdist=", ReportDistance{d.distance});
        console.line("NNbr = ", d.neighbour);
        if (window.on()) console.line("NNbr start = ", startOf(d.neighbour), secondsAfter(window, d.neighbour));
        console.line("-------------------------------------");
      }
      // One line in each report per discord, in the same order, so line i of the indices belongs
      // to line i of the values. Window mode adds the start of the discord and of its neighbour as
      // two more columns.
      indsDistsOut << d.index << "\t" << ReportDistance{d.distance} << "\t" << d.neighbour;
      if (window.on()) indsDistsOut << "\t" << window.start(d.index) << "\t" << startOf(d.neighbour);
      indsDistsOut.endLine();
      discordsOut << valueLines[static_cast<std::size_t>(i - first)];
      discordsOut.endLine();
    }
  }
  indsDistsOut.release();
  discordsOut.release();
}

}  // namespace vintrel
