#include "recording/window_stats.h"

namespace vintrel {

namespace {

// Error-free transformations: a + b and a * b as a rounded value and its error.
inline DoubleDouble twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

inline DoubleDouble fastTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

inline DoubleDouble twoProduct(double a, double b) {
  const double p = a * b;
  return {p, std::fma(a, b, -p)};
}

inline DoubleDouble add(const DoubleDouble& x, const DoubleDouble& y) {
  const DoubleDouble s = twoSum(x.hi, y.hi);
  const DoubleDouble t = twoSum(x.lo, y.lo);
  DoubleDouble r = fastTwoSum(s.hi, s.lo + t.hi);
  return fastTwoSum(r.hi, r.lo + t.lo);
}

inline DoubleDouble multiply(const DoubleDouble& x, const DoubleDouble& y) {
  DoubleDouble p = twoProduct(x.hi, y.hi);
  p.lo += x.hi * y.lo + x.lo * y.hi;
  return fastTwoSum(p.hi, p.lo);
}

inline DoubleDouble divide(const DoubleDouble& x, double d) {
  const double q1 = x.hi / d;
  const DoubleDouble p = twoProduct(q1, d);
  const double q2 = ((x.hi - p.hi) - p.lo + x.lo) / d;
  return fastTwoSum(q1, q2);
}

}  // namespace

void WindowSums::update(double x, double sign) {
  if (std::isnan(x)) return;
  const double v = sign * x;
  sum_ = add(sum_, DoubleDouble{v, 0});
  DoubleDouble square = twoProduct(x, x);
  if (square.hi > largestSquare_) largestSquare_ = square.hi;
  square.hi *= sign;
  square.lo *= sign;
  sumSquares_ = add(sumSquares_, square);
}

double WindowSums::mean(std::int64_t n) const { return divide(sum_, static_cast<double>(n)).hi; }

double WindowSums::deviation(std::int64_t n) const {
  // n * variance = sum of squares - mean * sum, in double-double; mean * sum
  // is at most the sum of squares, so it stays finite while that does.
  DoubleDouble centred = multiply(divide(sum_, static_cast<double>(n)), sum_);
  centred.hi = -centred.hi;
  centred.lo = -centred.lo;
  const DoubleDouble m2 = add(sumSquares_, centred);
  const double variance = (m2.hi + m2.lo) / static_cast<double>(n);
  return variance > 0 ? std::sqrt(variance) : 0.0;
}

}  // namespace vintrel
