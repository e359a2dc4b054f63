// Means and deviations of windows that slide over a recording.
//
// The sums of a window's values and of their squares are kept in
// double-double (about 106 bits), updated as values enter and leave, so a
// window's deviation comes out as if computed directly from its values: no
// cancellation from a large level or from a spike that has left the window,
// and no drift over millions of steps. Missing values (NaN) add nothing; the
// window that holds one is no series anyway. When a value far larger than
// the window's own has left it (a spike), the sums are taken afresh from the
// window's values (restartWanted), so the spike's rounding leaves nothing
// behind; that happens at most once per spike, which keeps the cost at O(1)
// per window.
#pragma once

#include <cmath>
#include <cstdint>

namespace vintrel {

// A double-double number: hi + lo, |lo| at most half an ulp of hi.
struct DoubleDouble {
  double hi = 0;
  double lo = 0;
};

// Running sums of the values that are in a window.
class WindowSums {
 public:
  void clear() {
    sum_ = sumSquares_ = DoubleDouble{};
    largestSquare_ = 0;
  }
  // A value enters (sign +1) or leaves (sign -1) the window; NaN is ignored.
  void enter(double x) { update(x, 1.0); }
  void leave(double x) { update(x, -1.0); }

  // Mean and population standard deviation of the window's `n` values.
  // The deviation is never NaN; it is 0 when the sums say so. Both are
  // meaningless when overflowed().
  double mean(std::int64_t n) const;
  double deviation(std::int64_t n) const;

  // True when the sum of the squares passed the double range (values of
  // about 1.3e154 or more): the window's deviation cannot be computed.
  bool overflowed() const { return !std::isfinite(sumSquares_.hi); }

  // True when a square 2^40 times the present sum of squares or more has
  // been in the sums since they were cleared, or they overflowed: then clear
  // them and enter the window's values again.
  bool restartWanted() const { return !(sumSquares_.hi * 0x1p40 >= largestSquare_); }

 private:
  void update(double x, double sign);
  DoubleDouble sum_;
  DoubleDouble sumSquares_;
  double largestSquare_ = 0;
};

// A window is flat when its deviation is at most kFlatEpsilon times its root
// mean square (sqrt(mean^2 + deviation^2)), a bound relative to its own scale:
// a constant window, or one whose wiggle is below the precision of its level.
// A flat window z-normalises to all zeros, so two flat windows are at distance
// 0 and a flat and a non-flat one at sqrt(L).
inline constexpr double kFlatEpsilon = 1e-6;

inline bool isFlat(double mean, double deviation) {
  return deviation <= kFlatEpsilon * std::sqrt(mean * mean + deviation * deviation);
}

}  // namespace vintrel
