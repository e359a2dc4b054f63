/*
 * Lends each thread its own reusable sum columns, and scans columns singly, which also finishes
 * the tail of the AVX2 scan.
 */
#include "distance/sum_columns.h"

namespace vintrel {

SumColumns& pageSumColumns() {
  thread_local SumColumns columns;
  return columns;
}

std::size_t firstNotFartherScalar(const SumBound& bound, const SumColumns& columns, std::size_t from,
                                  std::size_t to, const SeriesSums& s, double limit) {
  for (std::size_t k = from; k < to; ++k) {
    if (!bound.farther(columns.at(k), s, limit)) return k;
  }
  return to;
}

}  // namespace vintrel
