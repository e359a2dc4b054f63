/*
 * Holds the reference loops that filter pairs by the norm identity, and the constants of its error
 * margin. A caller builds a BlockedBound for the series length, takes norm() of each series and
 * fills a block of dot products. One row of that block then goes, with the column norms, to
 * nearPairsScalar, which keeps whatever farther() cannot exclude.
 */
#include "kernels/blocked_distance.h"

namespace vintrel {

void blockDotsScalar(const float* const* a, std::size_t na, const float* const* b, std::size_t nb, std::int64_t n,
                     float* out) {
  for (std::size_t i = 0; i < na; ++i) {
    for (std::size_t j = 0; j < nb; ++j) {
      float sum = 0;
      for (std::int64_t k = 0; k < n; ++k) sum += a[i][k] * b[j][k];
      out[i * nb + j] = sum;
    }
  }
}

BlockedBound::BlockedBound(std::int64_t n) : n_(n < 0 ? 0 : n) {
  const double u = 0x1p-24;
  const double ud = 0x1p-53;
  const double terms = static_cast<double>(n_);
  // The divisor must stay positive, so n + 3 has to be below 2^24. For n = 128, g is about 131 /
  // 2^24, or 7.8e-6.
  const double g = (terms + 3) * u / (1 - (terms + 3) * u);
  const double h = (terms + 1) * ud / (1 - (terms + 1) * ud);
  const double c = 2 * (terms + 2) * ud;
  dotError_ = 2 * g;
  sumError_ = h + 4 * ud;
  tiny_ = (terms + 3) * 0x1p-148;
  normScale_ = 1 / (1 - h) * (1 + 4 * ud);
  shrink_ = 1 / (1 - c) * kInflate;
}

SeriesNorm BlockedBound::norm(const float* a) const {
  double sum = 0;
  for (std::int64_t k = 0; k < n_; ++k) sum += static_cast<double>(a[k]) * static_cast<double>(a[k]);
  SeriesNorm s;
  s.squared = sum;
  // The norm must never come out too small: normScale_ covers the rounding of the sum, the last
  // factor that of the root.
  s.norm = std::sqrt(sum * normScale_) * (1 + 4 * 0x1p-53);
  return s;
}

std::size_t nearPairsScalar(const BlockedBound& bound, const float* dots, const SeriesNorm* columns, std::size_t count,
                            const SeriesNorm& row, double limit, std::uint32_t* out) {
  std::size_t found = 0;
  for (std::size_t j = 0; j < count; ++j) {
    // A NaN makes farther() false, so such a pair is kept.
    if (!bound.farther(dots[j], columns[j], row, limit)) out[found++] = static_cast<std::uint32_t>(j);
  }
  return found;
}

std::vector<const float*> rowsOf(const float* first, std::size_t count, std::int64_t width) {
  std::vector<const float*> rows(count);
  for (std::size_t i = 0; i < count; ++i) rows[i] = first + i * static_cast<std::size_t>(width);
  return rows;
}

}  // namespace vintrel
