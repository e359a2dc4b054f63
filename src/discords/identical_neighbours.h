// The neighbours at distance 0: for a few series, the first other series
// that holds exactly their values.
//
// A top-K search whose K-th distance is 0 (exact duplicates, flat
// recordings) ends with series whose nearest neighbour is an identical
// series, the first by index. Finding it by distances would compare each of
// them with every series; here each series of one pass is looked up by the
// hash of its values instead, so the pass costs what reading it costs.
#pragma once

#include <vector>

#include "base/types.h"
#include "discords/discord_detector.h"
#include "pages/page_container.h"

namespace vintrel {

// For each of `queries` (their values; `ids` their global indices), the
// smallest global index of another series of `detector`'s database, or
// window of its recording outside the exclusion zone, whose values are the
// same (0 and -0 alike); kNoIndex when none is. One pass over the pages of
// this rank's share (detector.mainMemory.share, told to detector.listener as
// "Distance 0") or over the windows; with several ranks (collective) the
// ranks' answers are merged. Throws what reading a page or the recording
// throws.
std::vector<GlobalIndex> identicalNeighbours(DiscordDetector& detector, const PageContainer& queries,
                                             const std::vector<GlobalIndex>& ids);

}  // namespace vintrel
