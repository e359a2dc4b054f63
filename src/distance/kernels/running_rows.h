// Distances of one window to every window of a block, by the covariance
// updated along the diagonals of the distance matrix.
//
// Windows i and j of a recording share all but S samples with windows i + 1
// and j + 1, so the centred covariance C(i + 1, j + 1) is C(i, j) plus 2S
// products (rowStep*), and a whole row costs O(S) a pair instead of O(L).
// A row is started, and started again every so many steps, by direct dot
// products (rowStart*). Every value comes with a bound of its rounding error,
// carried along the diagonal, so that a caller can tell the pairs whose
// direct-kernel distance certainly lies above a bound; the derivation is in
// docs/design.md ("The running rows").
#pragma once

#include <cstddef>
#include <cstdint>

namespace vintrel {

// Unit roundoff of double.
inline constexpr double kDoubleRoundoff = 0x1p-53;

// The block's side of a row: for each position p of the block, the window's
// samples start at y + offset[p] (the samples minus the block's `shift`),
// and the window's mean, the weight `restartWeight[p]` of its direct dot
// product's error, and, for the step from window p to window p + 1 (the
// next window of the recording, at position p + 1), S values each of
// `df` = (entering - leaving) / 2, `dg` = (entering - new mean) + (leaving -
// old mean), `absDf` = |df| and `errDg`, the bound of dg's error and of its
// products' roundings (docs/design.md), at [p * S + t].
struct RowBlock {
  const double* y = nullptr;
  const std::int64_t* offset = nullptr;
  const double* shiftedMean = nullptr;  // mean - shift
  const double* restartWeight = nullptr;
  const double* df = nullptr;
  const double* dg = nullptr;
  const double* absDf = nullptr;
  const double* errDg = nullptr;
  std::int64_t length = 0;  // L
  std::int64_t step = 1;    // S
};

// The query's side: its centred values a[k] = x[k] - mean (L of them) and
// their norm, and for its step to the next window the same S terms as the
// block's.
struct RowQuery {
  const double* centred = nullptr;
  double sumCentred = 0;   // the sum of the centred values as computed
  double normCentred = 0;  // an upper bound of their Euclidean norm
  const double* df = nullptr;
  const double* dg = nullptr;
  const double* absDf = nullptr;
  const double* errDg = nullptr;
};

// The step terms of the window whose samples start at x (L + S of them are
// read) to the next window, with means m0 and m1: df, dg, absDf and errDg
// at [t] for t < S, as RowBlock defines them.
void rowStepTerms(const double* x, std::int64_t L, std::int64_t S, double m0, double m1, double* df, double* dg,
                  double* absDf, double* errDg);
// restartWeight of a window of L samples whose values minus the block's
// shift have a Euclidean norm of at most `norm`, of mean `mean` and
// deviation `deviation`.
double rowRestartWeight(double norm, std::int64_t L, double mean, double shift, double deviation);
// Fills q.centred (L values at `centred`), q.sumCentred and q.normCentred
// for the window at x of mean `mean`; leaves the step terms alone.
void rowCentre(const double* x, std::int64_t L, double mean, double* centred, RowQuery& q);

// c[p] = the centred covariance of the query with the block's window p, for
// p in [from, to), by a direct dot product, and err[p] a bound of its error:
// normCentred * restartWeight[p]. Reads L values at y + offset[p].
using RowStartKernel = void (*)(const RowQuery& q, const RowBlock& b, std::size_t from, std::size_t to, double* c,
                                double* err);
void rowStartScalar(const RowQuery& q, const RowBlock& b, std::size_t from, std::size_t to, double* c, double* err);
// The same in four-lane registers, sixteen positions at a time where their
// windows follow each other; for processors with AVX2 and FMA.
void rowStartAvx2(const RowQuery& q, const RowBlock& b, std::size_t from, std::size_t to, double* c, double* err);

// The next row: for p in [from, to), c[p] and err[p] of the query's next
// window with window p, from cPrev[p - 1] and errPrev[p - 1] of the query
// with window p - 1, which must be the window before p (the caller starts
// every other position afresh). REQUIRES: from >= 1.
using RowStepKernel = void (*)(const RowQuery& q, const RowBlock& b, std::size_t from, std::size_t to,
                               const double* cPrev, const double* errPrev, double* c, double* err);
void rowStepScalar(const RowQuery& q, const RowBlock& b, std::size_t from, std::size_t to, const double* cPrev,
                   const double* errPrev, double* c, double* err);
// The same in four-lane registers with fused multiply-adds (S = 1; other
// steps go to the scalar loop); for processors with AVX2 and FMA.
void rowStepAvx2(const RowQuery& q, const RowBlock& b, std::size_t from, std::size_t to, const double* cPrev,
                 const double* errPrev, double* c, double* err);

// The bounds of a row of z-normalised windows: for p in [from, to), with D
// = 2L - 2 c[p] ownScale scale[p] and its error eps = 2 err[p] ownScale
// scale[p] (1 + 1e-6) + 40 L u, low[p] = D - eps; returns the least D + eps
// (+infinity when there is none; a NaN scale, a flat window's, gives a NaN
// low and takes no part in the least).
using RowBoundsKernel = double (*)(const double* c, const double* err, const double* scale, double ownScale,
                                   std::int64_t length, std::size_t from, std::size_t to, double* low);
double rowBoundsScalar(const double* c, const double* err, const double* scale, double ownScale, std::int64_t length,
                       std::size_t from, std::size_t to, double* low);
double rowBoundsAvx2(const double* c, const double* err, const double* scale, double ownScale, std::int64_t length,
                     std::size_t from, std::size_t to, double* low);

}  // namespace vintrel
