// The blocked dot products against the scalar reference, and the filter
// built on them against the direct kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kernels/blocked_distance.h"
#include "kernels/kernels.h"
#include "support/kernel_sets.h"

namespace vintrel {
namespace {

using Rows = std::vector<std::vector<float>>;

// The array of row addresses the kernels take. The addresses stay valid only while `rows` lives
// and its vectors are not resized; a result used inside a call lasts until that call is over.
std::vector<const float*> pointers(const Rows& rows) {
  std::vector<const float*> p;
  for (const auto& r : rows) p.push_back(r.data());
  return p;
}

// The kernel sets this processor runs.
std::vector<const Kernels*> kernelSets() {
  std::vector<const Kernels*> sets;
  for (const InstructionSet set : testing::supportedSets()) sets.push_back(&kernelsOf(set));
  return sets;
}

// Whole numbers from -50 to 50 keep float sums exact in any order: at the widest row here, 130
// values, a dot product is at most 130 * 2500 = 325,000, far below 2^24, where floats stop holding
// every integer.
Rows integerRows(std::mt19937& gen, std::size_t count, std::int64_t n) {
  std::uniform_int_distribution<int> value(-50, 50);
  Rows rows(count, std::vector<float>(static_cast<std::size_t>(n)));
  for (auto& r : rows) {
    for (auto& v : r) v = static_cast<float>(value(gen));
  }
  return rows;
}

// Random walks, each optionally z-normalised: the data the filter is for.
Rows walkRows(std::mt19937& gen, std::size_t count, std::int64_t n, bool zNormalise) {
  std::normal_distribution<double> step(0.0, 1.0);
  Rows rows(count, std::vector<float>(static_cast<std::size_t>(n)));
  for (auto& r : rows) {
    std::vector<double> walk(r.size());
    // Each walk starts at an offset of its own, so raw rows differ in level as well as in shape.
    double value = step(gen) * 20;
    // Adds a step to the running value and stores the new sum.
    for (auto& w : walk) w = value += step(gen);
    double mean = 0, squares = 0;
    for (const double w : walk) mean += w;
    mean /= static_cast<double>(walk.size());
    for (const double w : walk) squares += (w - mean) * (w - mean);
    // Divides by the number of values, not by one less. The rows need at least two differing
    // values when normalised, or sd is 0.
    const double sd = std::sqrt(squares / static_cast<double>(walk.size()));
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<float>(zNormalise ? (walk[k] - mean) / sd : walk[k]);
  }
  return rows;
}

// Dimensions that cover full tiles, partial tiles and partial 8-value blocks.
constexpr std::size_t kRowCounts[] = {1, 2, 3, 4, 5, 7, 9};
constexpr std::size_t kColumnCounts[] = {1, 2, 3, 4, 6, 7};
// 0 leaves nothing to sum, 7, 8 and 9 lie around one block of 8, and 130 is sixteen blocks and 2
// values over.
constexpr std::int64_t kWidths[] = {0, 1, 7, 8, 9, 31, 128, 130};

// Integer data leaves no rounding to allow for, so all comparisons are for equality: each variant
// and the scalar reference against a sum in double, then the distance made from dot product and
// norms against the direct one.
TEST(BlockedDistance, EveryVariantSumsIntegerDataExactlyAndTheIdentityMatchesTheDirectKernel) {
  std::mt19937 gen(5);
  for (const Kernels* set : kernelSets()) {
    const BlockDotKernel dots = set->blockDots;
    const char* const* name = &set->name;
    for (const std::int64_t n : kWidths) {
      const BlockedBound bound(n);
      for (const std::size_t na : kRowCounts) {
        for (const std::size_t nb : kColumnCounts) {
          const Rows a = integerRows(gen, na, n);
          const Rows b = integerRows(gen, nb, n);
          // The two fills differ, so a cell that neither kernel writes cannot match the exact sum
          // in both.
          std::vector<float> got(na * nb, -1), want(na * nb, -2);
          // The results lie row by row, pair (i, j) at i * nb + j: with nb = 3, pair (2, 1) is at
          // 7.
          dots(pointers(a).data(), na, pointers(b).data(), nb, n, got.data());
          blockDotsScalar(pointers(a).data(), na, pointers(b).data(), nb, n, want.data());
          for (std::size_t i = 0; i < na; ++i) {
            for (std::size_t j = 0; j < nb; ++j) {
              const std::string where = std::string(*name) + " n=" + std::to_string(n) + " i=" + std::to_string(i) +
                                        " j=" + std::to_string(j);
              double exact = 0;
              for (std::int64_t k = 0; k < n; ++k) exact += static_cast<double>(a[i][k]) * b[j][k];
              EXPECT_EQ(got[i * nb + j], exact) << where;
              EXPECT_EQ(want[i * nb + j], exact) << where;
              const double direct = squaredDistance(a[i].data(), b[j].data(), n, false, 0);
              // The identity is |a|^2 + |b|^2 - 2ab. For a = (1, 2) and b = (3, 5) that is 5 + 34
              // - 26 = 13, the same as 4 + 9 taken directly.
              EXPECT_EQ(BlockedBound::squared(got[i * nb + j], bound.norm(a[i].data()), bound.norm(b[j].data())),
                        direct)
                  << where;
            }
          }
        }
      }
    }
  }
}

// Here the sums do round, so the identity is held to the error the bound itself states for each
// pair, on raw walks and on z-normalised ones.
TEST(BlockedDistance, OnRandomDataTheIdentityStaysWithinItsBoundAndFiltersFarPairs) {
  std::mt19937 gen(9);
  for (const bool z : {false, true}) {
    for (const Kernels* set : kernelSets()) {
      const BlockDotKernel dots = set->blockDots;
      const char* const* name = &set->name;
      for (const std::int64_t n : {std::int64_t{31}, std::int64_t{128}, std::int64_t{1000}}) {
        const BlockedBound bound(n);
        // Nine rows by seven columns, the largest counts of the lists above, so that whole and
        // partial tiles both occur.
        const Rows a = walkRows(gen, 9, n, z);
        const Rows b = walkRows(gen, 7, n, z);
        std::vector<float> got(a.size() * b.size());
        dots(pointers(a).data(), a.size(), pointers(b).data(), b.size(), n, got.data());
        for (std::size_t i = 0; i < a.size(); ++i) {
          for (std::size_t j = 0; j < b.size(); ++j) {
            const std::string where =
                std::string(*name) + (z ? " z" : " raw") + " n=" + std::to_string(n) + " i=" + std::to_string(i);
            long double exact = 0;
            for (std::int64_t k = 0; k < n; ++k) {
              // Widened before the subtraction, so the difference is not first rounded to a float;
              // the sum serves as the exact distance.
              const long double d = static_cast<long double>(a[i][k]) - b[j][k];
              exact += d * d;
            }
            const SeriesNorm na = bound.norm(a[i].data());
            const SeriesNorm nb = bound.norm(b[j].data());
            const float dot = got[i * b.size() + j];
            // error() must cover the rounding of both the dot product and the norms. If it were
            // too small, the filter could drop a pair that is in range.
            EXPECT_LE(std::fabs(static_cast<long double>(BlockedBound::squared(dot, na, nb)) - exact),
                      bound.error(dot, na, nb))
                << where;
            // The filter is useful: a bound 1% below the distance of series
            // this far apart is told from the identity alone.
            EXPECT_TRUE(bound.farther(dot, na, nb, static_cast<double>(exact) * 0.99)) << where;
          }
        }
      }
    }
  }
}

// A pair at a distance of exactly r^2, or one ulp on either side, is never
// filtered out when the direct kernel would find it in range, whatever the
// variant: the decisions are those of the direct kernel.
TEST(BlockedDistance, PairsAtTheBoundOrOneUlpFromItDecideAsTheDirectKernel) {
  std::mt19937 gen(3);
  const std::int64_t n = 128;
  const BlockedBound bound(n);
  Rows a = walkRows(gen, 6, n, true);
  Rows b = walkRows(gen, 6, n, true);
  // Integer pairs too, whose distances are exact: b = a + a few unit steps.
  Rows ia = integerRows(gen, 3, n);
  Rows ib = ia;
  // Row k gets k + 1 added at index 5k, so the three squared distances are exactly 1, 4 and 9.
  for (std::size_t k = 0; k < 3; ++k) ib[k][k * 5] += static_cast<float>(k + 1);
  // Appended in the same order to both sets, so that a[p] and b[p] remain a pair for each p.
  a.insert(a.end(), ia.begin(), ia.end());
  b.insert(b.end(), ib.begin(), ib.end());
  for (const Kernels* set : kernelSets()) {
    const DistanceKernel direct = set->distance;
    const BlockDotKernel dots = set->blockDots;
    const char* const* name = &set->name;
    for (std::size_t p = 0; p < a.size(); ++p) {
      float dot = 0;
      const float* ra = a[p].data();
      const float* rb = b[p].data();
      dots(&ra, 1, &rb, 1, n, &dot);
      // Taken from the same set's own kernel: the limits below are then one ulp from the value
      // this variant computes, with its own rounding.
      const double d = direct(ra, rb, n, false, 0);
      // The distance itself, the next double below it and the next one above it.
      for (const double r2 : {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300)}) {
        // In range means strictly below r2: a pair at exactly r2 is out, and only the limit one
        // ulp above d lets it in.
        const bool inRange = direct(ra, rb, n, true, r2) < r2;
        const bool filtered = bound.farther(dot, bound.norm(ra), bound.norm(rb), r2);
        EXPECT_FALSE(filtered && inRange) << *name << " pair " << p << " r2=" << r2;
        // Not below r2 and not filtered: only a distance above r2 may be.
        if (filtered) {
          EXPECT_GT(d, r2) << *name << " pair " << p;
        }
        EXPECT_FALSE(bound.farther(dot, bound.norm(ra), bound.norm(rb), d)) << *name << " pair " << p;
      }
    }
  }
}

// The filter's variants keep exactly the pairs farther() keeps, at limits
// below, at and above the pairs' distances, for every count of pairs.
TEST(BlockedDistance, EveryFilterVariantKeepsThePairsTheBoundCannotTellApart) {
  // Fixed dot products and norms go into every variant, so a difference can come only from the
  // filter.
  std::mt19937 gen(21);
  const std::int64_t n = 64;
  const BlockedBound bound(n);
  const Rows a = walkRows(gen, 1, n, true);
  // 23 columns, so that the counts from 0 to 23 end at many places within a group of pairs,
  // whatever number a variant handles at once.
  const Rows b = walkRows(gen, 23, n, true);
  std::vector<float> dots(b.size());
  blockDotsScalar(pointers(a).data(), 1, pointers(b).data(), b.size(), n, dots.data());
  std::vector<SeriesNorm> columns;
  for (const auto& r : b) columns.push_back(bound.norm(r.data()));
  const SeriesNorm row = bound.norm(a[0].data());
  // Limits apart from the data: zero, a negative one, and one far above any distance here.
  std::vector<double> limits = {0.0, -1.0, 1e300};
  for (std::size_t j = 0; j < b.size(); ++j) {
    // The distance as the filter estimates it, not the direct one. Scales close to 1 put the limit
    // where the error margin decides, while 0.5 and 2.0 are clear cases.
    const double d = BlockedBound::squared(dots[j], columns[j], row);
    for (const double scale : {0.5, 0.999, 1.0, 1.001, 2.0}) limits.push_back(d * scale);
  }
  for (const Kernels* set : kernelSets()) {
    const NearKernel nearPairs = set->nearPairs;
    const char* const* name = &set->name;
    for (const double limit : limits) {
      for (std::size_t count = 0; count <= b.size(); ++count) {
        std::vector<std::uint32_t> want;
        for (std::size_t j = 0; j < count; ++j) {
          // One pair at a time, in rising order of index; the kernel has to give the same indices
          // in the same order.
          if (!bound.farther(dots[j], columns[j], row, limit)) want.push_back(static_cast<std::uint32_t>(j));
        }
        // One slot more than the pairs, so the buffer is not empty even for a count of 0.
        std::vector<std::uint32_t> got(count + 1, 999);
        // The kernel returns how many indices it wrote, and the resize cuts the rest off: if it
        // keeps 1 and 3 out of 5 pairs, six slots shrink to {1, 3}. An index missing or too many
        // shows as a different length.
        got.resize(nearPairs(bound, dots.data(), columns.data(), count, row, limit, got.data()));
        EXPECT_EQ(got, want) << *name << " limit=" << limit << " count=" << count;
      }
    }
  }
}

}  // namespace
}  // namespace vintrel
