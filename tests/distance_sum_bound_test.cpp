// The sum bound against the distance kernels: whenever it says "farther", no
// kernel may come out below the bound, also where the bound is tight (one
// series a shift of the other) and on values of mixed magnitudes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "distance/distance.h"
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
  for (const std::int64_t n :
       {std::int64_t{1}, std::int64_t{7}, std::int64_t{16}, std::int64_t{128}, std::int64_t{1000}}) {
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
      for (const double bound :
           {full, std::nextafter(full, 0.0), std::nextafter(full, 1e300), full * 0.999, full * 0.5, 0.0}) {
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

// Every scan of the sums finds the same first series as the plain loop over
// farther(), on sums of whole numbers where the bound sits exactly at, just
// above or just below a series' distance (where one operation done otherwise
// would flip the answer), from every start and to ends that leave a few
// series over after the blocks of four.
TEST(SumScan, EveryVariantFindsTheFirstSeriesTheBoundCannotTellApart) {
  std::vector<SumScanKernel> variants = {firstNotFartherScalar};
  if (kernelByName("avx2") != nullptr) variants.push_back(firstNotFartherAvx2);
  std::mt19937 gen(9);
  std::uniform_int_distribution<int> value(-20, 20);
  constexpr std::int64_t n = 16;
  const SumBound sumBound(n);
  constexpr std::size_t count = 45;
  std::vector<std::vector<float>> series(count, std::vector<float>(n));
  SumColumns columns;
  columns.resize(count);
  const std::vector<float> query = [&] {
    std::vector<float> q(n);
    for (float& v : q) v = static_cast<float>(value(gen));
    return q;
  }();
  for (std::size_t k = 0; k < count; ++k) {
    // Mostly the query shifted by a whole number, where the bound is exact.
    const float shift = static_cast<float>(value(gen) / 4);
    for (std::int64_t i = 0; i < n; ++i) {
      series[k][static_cast<std::size_t>(i)] =
          k % 3 == 0 ? static_cast<float>(value(gen)) : query[static_cast<std::size_t>(i)] + shift;
    }
    columns.set(k, seriesSums(series[k].data(), n));
  }
  const SeriesSums q = seriesSums(query.data(), n);
  long found = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const double d = squaredDistance(series[k].data(), query.data(), n, false, 0.0);
    for (const double limit : {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300), 0.0, 1e300}) {
      for (std::size_t from = 0; from < count; from += 5) {
        for (const std::size_t to : {count, count - 1, count - 2, count - 3, from + 4}) {
          if (to < from || to > count) continue;
          std::size_t expected = to;
          for (std::size_t j = from; j < to; ++j) {
            if (!sumBound.farther(columns.at(j), q, limit)) {
              expected = j;
              break;
            }
          }
          found += expected < to;
          for (const SumScanKernel scan : variants) {
            ASSERT_EQ(scan(sumBound, columns, from, to, q, limit), expected)
                << "limit " << limit << " from " << from << " to " << to;
          }
        }
      }
    }
  }
  EXPECT_GT(found, 100);
}

}  // namespace
}  // namespace vintrel
