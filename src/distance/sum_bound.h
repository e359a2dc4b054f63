// A lower bound of the squared distance from the sums of the two series.
//
// sum (a_i - b_i)^2 >= (sum a_i - sum b_i)^2 / n, for each half of the series:
// farther() tells from the sums that a comparison cannot come out below a
// bound, every rounding allowed for (docs/design.md, "The sum bound").
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vintrel {

struct SeriesSums {
  double sum = 0;     // sum of the values, in double
  double absSum = 0;  // sum of their absolute values, in double
  double head = 0;    // sum of the first n/2 values (rounded down)
  double tail = 0;    // sum of the others
};

// The sums of the n values at `a`, added in double: in eight running sums
// each, for speed, then those summed; the same order on every machine.
SeriesSums seriesSums(const float* a, std::int64_t n);

class SumBound {
 public:
  // For series of n >= 0 values.
  explicit SumBound(std::int64_t n);

  // True only when the squared distance of the two series, as either
  // distance kernel computes it (abandoned early or not), is not below
  // `bound`. False says nothing. `a` and `b` must come from seriesSums over n
  // finite values.
  // The factors of the test, for the kernels that run it on many series at
  // once; they must do the same operations in the same order.
  struct Factors {
    double keep, slack, scale, headScale, tailScale;
  };
  Factors factors() const { return {keep_, slack_, scale_, headScale_, tailScale_}; }

  bool farther(const SeriesSums& a, const SeriesSums& b, double bound) const {
    const double abs = a.absSum + b.absSum;
    const double gap = std::fabs(a.sum - b.sum) * keep_ - slack_ * abs;
    if (gap > 0 && gap * gap * scale_ > bound) return true;
    const double head = std::fabs(a.head - b.head) * keep_ - slack_ * abs;
    const double tail = std::fabs(a.tail - b.tail) * keep_ - slack_ * abs;
    return (head > 0 ? head * head * headScale_ : 0.0) + (tail > 0 ? tail * tail * tailScale_ : 0.0) > bound;
  }

 private:
  double keep_ = 0;       // what survives the rounding of a difference of sums
  double slack_ = 0;      // error of a computed sum, per unit of the absolute sums
  double scale_ = 0;      // 1/n, shrunk by the relative error of the kernels; 0 when n is 0
  double headScale_ = 0;  // the same for the first half; 0 when it has no values
  double tailScale_ = 0;  // the same for the second half
};

// The sums of many series, one column per sum, and the scan that finds the
// next series the sum bound cannot tell apart from another.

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

// A SumColumns of the calling thread for the sums of one page, reused from page
// to page. One user at a time: the caller resizes and fills it, and it stays
// valid until the next user's resize.
SumColumns& pageSumColumns();

// The first k in [from, to) for which bound.farther(columns.at(k), s,
// limit) is false, or `to` when there is none. Requires to <= columns.size().
// Reads only; every variant gives the same answer.
using SumScanKernel = std::size_t (*)(const SumBound& bound, const SumColumns& columns, std::size_t from,
                                      std::size_t to, const SeriesSums& s, double limit);

// The reference, one series after the other.
std::size_t firstNotFartherScalar(const SumBound& bound, const SumColumns& columns, std::size_t from, std::size_t to,
                                  const SeriesSums& s, double limit);
// Four series at a time; for processors with AVX2.
std::size_t firstNotFartherAvx2(const SumBound& bound, const SumColumns& columns, std::size_t from, std::size_t to,
                                const SeriesSums& s, double limit);

}  // namespace vintrel
