// The discord search over several ranks: what the ranks exchange between and
// after the passes.
//
// Each rank runs the first pass over its share of the pages alone. Every
// series whose nearest neighbour lies at r or more is then an element of the
// memory of the rank that read it (nothing within r can remove it, and it
// removes nothing), so the memories together hold every discord. They are
// gathered, in rank order and so in global-index order, on every rank; the
// second pass compares every rank's pages with all of them, and each
// element's nearest neighbour is the lowest over the ranks (lowerNeighbour).
// With one rank both steps change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "pages/database_width.h"

namespace vintrel {

class MainMemory;
class DiscordDetector;

// One rank's first pass: per page of its share the shape and the memory-log
// figures, the series read and the width its pages set.
// In window mode lens and widths stay empty, seriesCount counts the windows of
// the share and the indices are global from the start.
struct FirstPassShare {
  std::vector<std::int64_t> lens;
  std::vector<std::int64_t> widths;
  GlobalIndex seriesCount = 0;
  GlobalIndex skipped = 0;  // window mode: windows of the share with a missing value
  DatabaseWidth dbWidth;
  // The message of the MemoryBoundError that stopped the share (lens then
  // holds the page it stopped in as well); none when the share was read whole.
  std::optional<std::string> cut;
};

// Merges the first passes of all ranks (collective). Before: memory.elements
// and elementIndices hold this rank's memory, indices counted from the first
// series of its share, and its per-page figures. After, on every rank: the
// merged memory with global indices, memory.shareOffset set, and memory.dbWidth
// the database's. Writes the console line and memory-log line of every page of
// the later ranks, in page order. Candidates of different ranks within r of
// each other both have a neighbour within r and are dropped here when that is
// cheaper than leaving them to the second pass (see the source). Throws
// EveryRankError when the ranks' widths differ (agreedWidth) or the merged
// memory passes maxMemory. In window mode the candidates dropped are those
// within r outside each other's exclusion zone, the memory-log lines of the
// later ranks are one per block part they made (the block lines are the
// pass's, PagePass::writeBlockLines), and memory.windowCount and
// windowsSkipped become those of the recording. With memory.cutOnEveryRank, a share stopped by the
// bound (mine.cut) or the merged memory passing it throws one MemoryBoundError
// on every rank instead: the first stopped rank's in rank order, after the
// lines of the pages read before its stop in page order.
void mergeFirstPass(MainMemory& memory, const FirstPassShare& mine);

// Merges the second passes of all ranks (collective). Before: the detector's
// memory holds this rank's survivors with their neighbours over its share, and
// `merged` the global indices of the memory the pass started from. After, on
// every rank: the survivors of every rank's pages with their neighbours over
// the whole database. `sizes` holds the memory size after each page of the
// share, the detector's avrComparisonsPerPage their figures. Writes the
// console line and memory-log line of every page of the later ranks, in page
// order (in window mode only the memory-log lines, one per block part).
void mergeSecondPass(DiscordDetector& detector, const std::vector<GlobalIndex>& merged,
                     const std::vector<std::int64_t>& sizes);

}  // namespace vintrel
