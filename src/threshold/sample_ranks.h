// Reading chosen series out of the pages of several ranks.
//
// Each rank reads the wanted series of its own share of the pages; the series
// of all ranks are then gathered, in global-index order, on every rank. A
// rank names a page's series by global index only when it knows how many
// series the pages before its share hold, so with several ranks all but the
// last first count the series lines of their shares.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/ranks.h"
#include "base/types.h"
#include "io/console.h"
#include "pages/page_container.h"
#include "pages/page_pass.h"
#include "threshold/sample_reader.h"

namespace vintrel {

// What a gathered pass found.
struct GatheredSample {
  GlobalIndex seriesCount = 0;  // series of pages 0 .. numPages-1
  GlobalIndex shareOffset = 0;  // global index of the first series of this rank's share
};

// buildSampleFromPages over this rank's share (pageShareOf), then the series
// of every rank into `sampleDB` on every rank, in the order of `wanted`, and
// scan.dbWidth the database's (collective). The console lines are those of
// buildSampleFromPages for all pages, the later ranks' page lines written
// after this rank's. With one rank this is buildSampleFromPages. Throws as
// extractSeriesFromPage for this rank's pages, EveryRankError when the ranks'
// widths differ (agreedWidth) and what `checkGathered(width)` throws, called
// on every rank with the agreed width before the series are put together
// (with several ranks scan.widthKnown is not called). The pass is named
// "Sample" to `listener`, which may be null.
GatheredSample gatherSampleFromPages(Ranks& ranks, const char* folder, std::int64_t numPages,
                                     const std::vector<GlobalIndex>& wanted, SampleScan& scan, PageContainer& sampleDB,
                                     Console& console, PassListener* listener,
                                     const std::function<void(std::int64_t width)>& checkGathered);

// The first row of rank `rank`'s share of the rows of distances of n sampled
// series: row i holds the n-1-i pairs (i, j > i), and the shares of `ranks`
// ranks hold about as many pairs each. firstSampleRowOf(n, ranks, ranks) is n.
std::size_t firstSampleRowOf(std::size_t n, int rank, int ranks);

}  // namespace vintrel
