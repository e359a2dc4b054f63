// The sums of many series, one column per sum, and the scan that finds the
// next series the sum bound cannot tell apart from another.
#pragma once

#include <cstddef>
#include <vector>

#include "distance/sum_bound.h"

namespace vintrel {

// SeriesSums of series 0 .. size()-1, field by field, so that a kernel reads
// the sums of several series with one load.
struct SumColumns {
  std::vector<double> sum, absSum, head, tail;

  std::size_t size() const { return sum.size(); }
  void resize(std::size_t n) {
    sum.resize(n);
    absSum.resize(n);
    head.resize(n);
    tail.resize(n);
  }
  void set(std::size_t k, const SeriesSums& s) {
    sum[k] = s.sum;
    absSum[k] = s.absSum;
    head[k] = s.head;
    tail[k] = s.tail;
  }
  SeriesSums at(std::size_t k) const { return {sum[k], absSum[k], head[k], tail[k]}; }
};

// A SumColumns of the calling thread for the sums of one page, reused from
// page to page: a fresh 3 MB for a page of 100,000 series costs its page
// faults each time. One user at a time: the caller resizes and fills it, and
// it stays valid until the next user's resize.
SumColumns& pageSumColumns();

// The first k in [from, to) for which bound.farther(columns.at(k), s,
// limit) is false, or `to` when there is none. Requires to <= columns.size().
// Reads only; every variant gives the same answer.
using SumScanKernel = std::size_t (*)(const SumBound& bound, const SumColumns& columns, std::size_t from,
                                      std::size_t to, const SeriesSums& s, double limit);

// The reference, one series after the other.
std::size_t firstNotFartherScalar(const SumBound& bound, const SumColumns& columns, std::size_t from,
                                  std::size_t to, const SeriesSums& s, double limit);
// Four series at a time; for processors with AVX2.
std::size_t firstNotFartherAvx2(const SumBound& bound, const SumColumns& columns, std::size_t from, std::size_t to,
                                const SeriesSums& s, double limit);

}  // namespace vintrel
