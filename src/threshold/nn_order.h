// Ordering a sample by nearest-neighbour distance.
#pragma once

#include <vector>

#include "store/page_container.h"
#include "threshold/sample_draw.h"

namespace vintrel {

// Selection sort of `smplInds` ascending by nndist, moving the series of
// `sampleDB` along so that entry j of both stays paired. For each position i:
// the first entry from i on with the smallest distance (strictly below every
// earlier one, starting from +infinity) is exchanged with entry i. Entries at
// +infinity are never picked and end up behind all others. Equal distances
// need not keep their order: (7, 2, 7, 2) becomes (2, 2, 7, 7) with the 2 from
// position 1 first and the 7 from position 2 third. Requires sampleDB to hold
// smplInds.size() series.
void selectionSortByNNDist(std::vector<ind_nndist>& smplInds, PageContainer& sampleDB);

}  // namespace vintrel
