/*
 * Lowers a range of records over one page by copying each into a query, scanning the queries
 * together and copying their bests back.
 */
#include "nnsearch/record_scan.h"

#include <limits>

#include "distance/neighbour_scan.h"

namespace vintrel {

void checkRecordsOnPage(int distType, std::vector<ind_dst_nn>& records, std::size_t recordBegin,
                        std::size_t recordEnd, const PageContainer& sampleDB, const PageContainer& page,
                        GlobalIndex offset, std::size_t pageBegin, std::size_t pageEnd) {
  // Squared distances are never below 0, so no query's best can reach this bound.
  constexpr double kNeverRemove = -std::numeric_limits<double>::infinity();
  // The unsigned difference would wrap for a reversed range; 5 to 3 gives no queries instead, and
  // both loops are skipped.
  std::vector<NeighbourQuery> queries(recordEnd > recordBegin ? recordEnd - recordBegin : 0);
  for (std::size_t j = recordBegin; j < recordEnd; ++j) {
    NeighbourQuery& query = queries[j - recordBegin];
    query.series = sampleDB.series(j);
    query.self = records[j].ind;
    // Starts from the best of earlier pages, which the write-back below would otherwise lose.
    query.best = Neighbour{records[j].dst, records[j].nn};
  }
  scanQueriesOnPage(distType, queries, page, offset, pageBegin, pageEnd, kNeverRemove);
  for (std::size_t j = recordBegin; j < recordEnd; ++j) {
    records[j].dst = queries[j - recordBegin].best.dist;
    records[j].nn = queries[j - recordBegin].best.index;
  }
}

}  // namespace vintrel
