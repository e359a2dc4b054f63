// The step of the listed-series search over one loaded page.
#pragma once

#include <cstddef>
#include <vector>

#include "nnsearch/nn_record.h"
#include "store/page_container.h"
#include "base/types.h"

namespace vintrel {

// Lowers every record of records[recordBegin .. recordEnd-1] by series
// pageBegin .. pageEnd-1 of `page`, whose series i has global index
// offset + i. Record j's series is sampleDB.series(j); a record never takes
// its own series. Each comparison abandons early against the record's `dst`;
// only a strictly smaller distance replaces it, so among equal distances the
// smaller global index stays when pages and ranges are visited in order.
// Records are independent of each other: disjoint record ranges may be
// processed apart. The work is spread over the run's threads
// (page_neighbour_scan.h) with the results of the one-thread scan. Requires sampleDB.size() >= recordEnd and both containers
// of the same width.
void checkRecordsOnPage(int distType, std::vector<ind_dst_nn>& records, std::size_t recordBegin,
                        std::size_t recordEnd, const PageContainer& sampleDB, const PageContainer& page,
                        GlobalIndex offset, std::size_t pageBegin, std::size_t pageEnd);

}  // namespace vintrel
