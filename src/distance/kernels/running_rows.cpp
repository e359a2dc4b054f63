/*
 * Computes, one position at a time, the covariances of a query window with a block's windows and
 * turns them into distance bounds. A row begins either with direct dot products over centred
 * values or from the previous row plus a few products of step terms, and both ways give an error
 * bound beside each covariance. The bounds function then needs just those two arrays and the
 * scales. Results go to the caller's arrays, so nothing is kept between calls.
 */
#include "kernels/running_rows.h"

#include <cmath>
#include <limits>

namespace vintrel {

void rowStepTerms(const double* x, std::int64_t L, std::int64_t S, double m0, double m1, double* df, double* dg,
                  double* absDf, double* errDg) {
  const double u = kDoubleRoundoff;
  for (std::int64_t t = 0; t < S; ++t) {
    const double leaving = x[t];
    const double entering = x[L + t];
    const double in = entering - m1;
    const double out = leaving - m0;
    // Summed over t, df of one window times dg of the other, both ways round, is the exact change
    // of their covariance. With L = 3, S = 1, samples 1 2 3 7 and means 2 and 4, df = 3 and dg = 3
    // - 1 = 2; paired with itself the window gains 2 * 3 * 2 = 12, from 2 to 14.
    df[t] = (entering - leaving) * 0.5;
    dg[t] = in + out;
    absDf[t] = std::fabs(df[t]);
    // dg's own roundings and those of the products and sums it enters,
    // relative to it; the roundings of its two differences and the
    // means' errors (2u of each mean, twice over), absolute.
    errDg[t] = static_cast<double>(2 * S + 4) * u * std::fabs(dg[t]) +
               (2 * u * (std::fabs(in) + std::fabs(out)) + 4 * u * (std::fabs(m0) + std::fabs(m1))) * 1.01;
  }
}

double rowRestartWeight(double norm, std::int64_t L, double mean, double shift, double deviation) {
  const double u = kDoubleRoundoff;
  const double gamma = static_cast<double>(L + 8) * u * 1.02;
  const double root = std::sqrt(static_cast<double>(L));
  return gamma * (norm + root * (std::fabs(mean - shift) + deviation)) + 4 * u * root * std::fabs(mean);
}

// q keeps the pointer, not a copy, so `centred` must outlive every use of q.
void rowCentre(const double* x, std::int64_t L, double mean, double* centred, RowQuery& q) {
  double sum = 0;
  double squares = 0;
  for (std::int64_t k = 0; k < L; ++k) {
    const double a = x[k] - mean;
    centred[k] = a;
    sum += a;
    squares += a * a;
  }
  q.centred = centred;
  q.sumCentred = sum;
  q.normCentred = std::sqrt(squares) * 1.01;
}

void rowStartScalar(const RowQuery& q, const RowBlock& b, std::size_t from, std::size_t to, double* c, double* err) {
  const std::int64_t L = b.length;
  for (std::size_t p = from; p < to; ++p) {
    const double* y = b.y + b.offset[p];
    double sum = 0;
    for (std::int64_t k = 0; k < L; ++k) sum += q.centred[k] * y[k];
    // The centred values sum to zero only up to rounding; taking off the window's mean times that
    // remainder keeps it from leaking into the covariance.
    c[p] = sum - b.shiftedMean[p] * q.sumCentred;
    err[p] = q.normCentred * b.restartWeight[p];
  }
}

void rowStepScalar(const RowQuery& q, const RowBlock& b, std::size_t from, std::size_t to, const double* cPrev,
                   const double* errPrev, double* c, double* err) {
  const std::int64_t S = b.step;
  // Each of the 2S + 1 additions rounds once, relative to its result.
  const double addError = static_cast<double>(2 * S + 1) * 1.01 * kDoubleRoundoff;
  for (std::size_t p = from; p < to; ++p) {
    // The terms that lead into p are stored under p - 1: with S = 2 and p = 3 they are entries 4
    // and 5. At p = 0 the unsigned subtraction would wrap.
    const std::size_t at = (p - 1) * static_cast<std::size_t>(S);
    double terms = 0;
    double termErrors = 0;
    for (std::int64_t t = 0; t < S; ++t) {
      terms += q.df[t] * b.dg[at + t] + b.df[at + t] * q.dg[t];
      termErrors += q.absDf[t] * b.errDg[at + t] + b.absDf[at + t] * q.errDg[t];
    }
    const double next = cPrev[p - 1] + terms;
    c[p] = next;
    err[p] = errPrev[p - 1] + addError * std::fabs(next) + termErrors;
  }
}

double rowBoundsScalar(const double* c, const double* err, const double* scale, double ownScale, std::int64_t length,
                       std::size_t from, std::size_t to, double* low) {
  const double twoL = 2 * static_cast<double>(length);
  const double fixed = 40 * static_cast<double>(length) * kDoubleRoundoff;
  double least = std::numeric_limits<double>::infinity();
  for (std::size_t p = from; p < to; ++p) {
    const double s = ownScale * scale[p];
    const double D = twoL - 2 * c[p] * s;
    const double eps = 2 * err[p] * s * (1 + 1e-6) + fixed;
    low[p] = D - eps;
    // A pair whose low exceeds the least high is certainly farther than the pair that gave it.
    const double high = D + eps;
    if (high < least) least = high;
  }
  return least;
}

}  // namespace vintrel
