#include "nnsearch/record_scan.h"

#include <limits>

#include "distance/neighbour_scan.h"

namespace vintrel {

void checkRecordsOnPage(int distType, std::vector<ind_dst_nn>& records, std::size_t recordBegin,
                        std::size_t recordEnd, const PageContainer& sampleDB, const PageContainer& page,
                        GlobalIndex offset, std::size_t pageBegin, std::size_t pageEnd) {
  constexpr double kNeverRemove = -std::numeric_limits<double>::infinity();
  for (std::size_t j = recordBegin; j < recordEnd; ++j) {
    ind_dst_nn& record = records[j];
    Neighbour best{record.dst, record.nn};
    scanForNeighbour(distType, sampleDB.series(j), record.ind, page, offset, pageBegin, pageEnd, kNeverRemove,
                     best);
    record.dst = best.dist;
    record.nn = best.index;
  }
}

}  // namespace vintrel
