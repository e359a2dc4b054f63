// The within-sample nearest-neighbour step: the hot loop of a threshold
// estimate.
//
// The distance between sampled series i and j is the square root, in double,
// of their squared distance, rounded to float. A series' nearest-neighbour
// distance is the smallest of its distances to the other sampled series,
// picked by position (a series never counts as its own neighbour, but an equal
// copy of it does, at distance 0). Each unordered pair is measured once and
// lowers both minima, so no n x n matrix is held.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/page_container.h"

namespace vintrel {

// For every row i in [begin, end) and every j with i < j < sample.size():
// entry = float(sqrt(squared(series i, series j))), and nn[i], nn[j] each take
// the entry when it is smaller (strictly). `squared(a, b)` returns the full
// squared distance of two series as a double. nn holds one minimum per series
// of `sample`, +infinity where none is known yet. Results of disjoint row
// ranges combine by taking the smaller value per position.
template <class SquaredDistance>
void lowerSampleNNDists(const PageContainer& sample, std::size_t begin, std::size_t end, SquaredDistance&& squared,
                        std::vector<float>& nn) {
  const std::size_t n = sample.size();
  const auto rows = static_cast<std::int64_t>(end > begin ? end - begin : 0);
  // Rows are spread over the threads, each lowering minima of its own; a
  // minimum of floats is the same in any order, so combining them gives the
  // one-thread result.
#pragma omp parallel
  {
    std::vector<float> local(nn);
#pragma omp for schedule(dynamic, 8) nowait
    for (std::int64_t row = 0; row < rows; ++row) {
      const std::size_t i = begin + static_cast<std::size_t>(row);
      const float* a = sample.series(i);
      float rowBest = local[i];
      for (std::size_t j = i + 1; j < n; ++j) {
        const float entry = static_cast<float>(std::sqrt(squared(a, sample.series(j))));
        if (entry < rowBest) rowBest = entry;
        if (entry < local[j]) local[j] = entry;
      }
      local[i] = rowBest;
    }
#pragma omp critical(vintrel_sample_nn)
    for (std::size_t k = 0; k < n; ++k) {
      if (local[k] < nn[k]) nn[k] = local[k];
    }
  }
}

}  // namespace vintrel
