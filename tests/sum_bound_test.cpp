// The sum bound against the distance kernels: whenever it says "farther", no
// kernel may come out below the bound, also where the bound is tight (one
// series a shift of the other) and on values of mixed magnitudes.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "distance/kernels.h"
#include "distance/squared_distance.h"
#include "distance/sum_bound.h"

namespace vintrel {
namespace {

TEST(SumBound, NeverCallsFartherWhatAKernelFindsWithinTheBound) {
  std::mt19937 gen(5);
  std::normal_distribution<float> level(0.0f, 4.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  long pruned = 0;
  long kept = 0;
  for (const std::int64_t n : {std::int64_t{1}, std::int64_t{7}, std::int64_t{16}, std::int64_t{128},
                               std::int64_t{1000}}) {
    const SumBound sumBound(n);
    std::vector<float> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
    for (int trial = 0; trial < 400; ++trial) {
      const int kind = trial % 5;
      for (std::size_t i = 0; i < a.size(); ++i) {
        // 0: levels apart; 1: b is a shifted by a constant, where the bound
        // is exact; 2: mixed magnitudes; 3: near each other; 4: b is a
        // shifted up in its first half and down in its second, where only
        // the halves tell them apart, exactly.
        a[i] = kind == 2 ? std::ldexp(unit(gen), exponent(gen)) : level(gen);
        float shift = kind == 1 || kind == 4 ? 0.37f * static_cast<float>(trial % 9 + 1) : 0.0f;
        if (kind == 4 && 2 * i >= a.size() - a.size() % 2) shift = -shift;
        b[i] = kind == 1 || kind == 4 ? a[i] + shift : kind == 3 ? a[i] + 0.01f * unit(gen) : level(gen) + 3.0f;
      }
      const SeriesSums sa = seriesSums(a.data(), n);
      const SeriesSums sb = seriesSums(b.data(), n);
      const double full = squaredDistance(a.data(), b.data(), n, false, 0.0);
      // Bounds at, just above and just below the distance, and far below it.
      for (const double bound : {full, std::nextafter(full, 0.0), std::nextafter(full, 1e300), full * 0.999,
                                 full * 0.5, 0.0}) {
        const bool farther = sumBound.farther(sa, sb, bound);
        (farther ? pruned : kept) += 1;
        if (!farther) continue;
        for (const char* const* name = availableKernels(); *name; ++name) {
          const DistanceKernel kernel = kernelByName(*name);
          EXPECT_GE(kernel(a.data(), b.data(), n, true, bound), bound) << *name << " n=" << n << " kind=" << kind;
          EXPECT_GE(kernel(a.data(), b.data(), n, false, bound), bound) << *name << " n=" << n << " kind=" << kind;
        }
      }
    }
  }
  // The bound tells many pairs apart, and not every pair.
  EXPECT_GT(pruned, 1000);
  EXPECT_GT(kept, 1000);
}

TEST(SumBound, SeriesWithoutValuesAreNeverFarther) {
  const SumBound sumBound(0);
  EXPECT_FALSE(sumBound.farther(SeriesSums{}, SeriesSums{}, 0.0));
  EXPECT_FALSE(sumBound.farther(SeriesSums{5, 5}, SeriesSums{-5, 5}, 1.0));
}

}  // namespace
}  // namespace vintrel
