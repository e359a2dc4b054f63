// A lower bound of the squared distance from the sums of the two series.
//
// For series a and b of n values, sum (a_i - b_i)^2 >= (sum a_i - sum b_i)^2 / n
// (Cauchy-Schwarz). With each series' sum and sum of absolute values at
// hand, farther() tells from four numbers that a comparison cannot come out
// below a bound, so it need not be made: series whose levels differ are told
// apart without reading their values. Every rounding of the sums and of the
// distance kernels is allowed for, so the answer is the kernels' own.
#pragma once

#include <cmath>
#include <cstdint>

namespace vintrel {

struct SeriesSums {
  double sum = 0;     // sum of the values, in double
  double absSum = 0;  // sum of their absolute values, in double
};

// The sums of the n values at `a`, each added in double in order.
SeriesSums seriesSums(const float* a, std::int64_t n);

class SumBound {
 public:
  // For series of n >= 0 values.
  explicit SumBound(std::int64_t n);

  // True only when the squared distance of the two series, as either
  // distance kernel computes it (abandoned early or not), is not below
  // `bound`. False says nothing. `a` and `b` must come from seriesSums over n
  // finite values.
  bool farther(const SeriesSums& a, const SeriesSums& b, double bound) const {
    const double gap = std::fabs(a.sum - b.sum) * keep_ - slack_ * (a.absSum + b.absSum);
    return gap > 0 && gap * gap * scale_ > bound;
  }

 private:
  double keep_ = 0;   // what survives the rounding of the difference of the sums
  double slack_ = 0;  // error of a computed sum, per unit of its absolute sum
  double scale_ = 0;  // 1/n, shrunk by the relative error of the kernels; 0 when n is 0
};

}  // namespace vintrel
