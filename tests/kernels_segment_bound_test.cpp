// The segment bound against a brute force and the direct kernels, and its
// scan's variants against the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/threads.h"
#include "kernels/kernels.h"
#include "kernels/segment_bound.h"
#include "pages/page_reader.h"
#include "pages/page_stream.h"
#include "support/blackbox.h"
#include "support/kernel_sets.h"
#include "support/pages.h"

namespace vintrel {
namespace {

using Series = std::vector<float>;
using testing::walkSeries;

std::vector<const Kernels*> kernelSets() {
  std::vector<const Kernels*> sets;
  for (const InstructionSet set : testing::supportedSets()) sets.push_back(&kernelsOf(set));
  return sets;
}

Series integerSeries(std::mt19937& gen, std::int64_t n) {
  std::uniform_int_distribution<int> value(-50, 50);
  Series s(static_cast<std::size_t>(n));
  for (float& v : s) v = static_cast<float>(value(gen));
  return s;
}

// The bound computed apart, in long double: the segments cut as documented
// (n / 16 values each, the first n % 16 one more).
long double bruteSegmentBound(const Series& a, const Series& b) {
  const auto n = static_cast<std::int64_t>(a.size());
  const auto segments = static_cast<std::int64_t>(kSegments);
  long double bound = 0;
  std::int64_t at = 0;
  for (std::int64_t g = 0; g < segments; ++g) {
    const std::int64_t length = n / segments + (g < n % segments ? 1 : 0);
    long double d = 0;
    for (std::int64_t i = 0; i < length; ++i) d += static_cast<long double>(a[at + i]) - b[at + i];
    at += length;
    if (length > 0) bound += d * d / length;
  }
  return bound;
}

long double exactDistance(const Series& a, const Series& b) {
  long double sum = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const long double d = static_cast<long double>(a[k]) - b[k];
    sum += d * d;
  }
  return sum;
}

constexpr std::int64_t kWidths[] = {0, 1, 7, 16, 17, 31, 64, 128, 130, 256};

// On whole numbers with segments of 1 or 4 values the means are exact, so
// the kernels' sum is the brute force's bound exactly; on every width and on
// random walks it stays a lower bound of the distance, and a pair it places
// beyond a bound (at, just below or just above the direct kernels' own
// distance) is one every direct kernel finds beyond it too.
TEST(SegmentBound, IsALowerBoundThatNeverPassesOverWhatAKernelFindsWithinTheBound) {
  std::mt19937 gen(31);
  for (const std::int64_t n : kWidths) {
    const SegmentBound bound(n);
    for (int kind = 0; kind < 3; ++kind) {
      for (int trial = 0; trial < 40; ++trial) {
        const Series a = kind == 0 ? integerSeries(gen, n) : walkSeries(gen, n, kind == 2);
        Series b = kind == 0 ? integerSeries(gen, n) : walkSeries(gen, n, kind == 2);
        // Some pairs close: b a slightly changed copy of a.
        if (trial % 3 == 0) {
          b = a;
          for (std::size_t k = 0; k < b.size(); k += 5) b[k] += kind == 0 ? 1.0f : 0.01f;
        }
        float ma[kSegments], mb[kSegments];
        const double margins = bound.means(a.data(), ma) + bound.means(b.data(), mb);
        const std::string where =
            "n=" + std::to_string(n) + " kind=" + std::to_string(kind) + " trial=" + std::to_string(trial);
        const float sum = SegmentBound::squared(ma, mb);
        const long double brute = bruteSegmentBound(a, b);
        if (kind == 0 && (n <= 16 || n == 64)) {
          EXPECT_EQ(static_cast<long double>(sum), brute) << where;
        }
        EXPECT_LE(brute, exactDistance(a, b) * (1 + 1e-12L)) << where;
        for (const Kernels* set : kernelSets()) {
          const double d = set->distance(a.data(), b.data(), n, false, 0);
          for (const double r2 : {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300), d * 0.999, d * 1.001}) {
            if (sum > bound.limit(r2, margins)) {
              EXPECT_GT(set->distance(a.data(), b.data(), n, true, r2), r2) << where << " " << set->name;
              EXPECT_GT(d, r2) << where << " " << set->name;
            }
          }
          EXPECT_FALSE(sum > bound.limit(d, margins)) << where << " " << set->name;
        }
        // The bound is of use: a pair of random walks far apart is told
        // apart from a bound well below its segment distance.
        if (n >= 64 && kind == 1 && trial % 3 != 0) {
          EXPECT_GT(sum, bound.limit(static_cast<double>(brute) * 0.9, margins)) << where;
        }
      }
    }
  }
}

// A series with values too large for the test, or not finite, is never
// passed over, whatever it is compared with; nor is anything at an infinite
// bound.
TEST(SegmentBound, SeriesTooLargeOrNotFiniteAreNeverPassedOver) {
  const std::int64_t n = 32;
  const SegmentBound bound(n);
  std::mt19937 gen(4);
  const Series plain = walkSeries(gen, n, false);
  const float inf = std::numeric_limits<float>::infinity();
  for (const float odd : {3e38f, -3e38f, 1e19f, inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
    Series a = plain;
    a[3] = odd;
    float ma[kSegments], mb[kSegments];
    const double margins = bound.means(a.data(), ma) + bound.means(plain.data(), mb);
    for (const double r2 : {0.0, 1.0, 1e30}) {
      EXPECT_FALSE(SegmentBound::squared(ma, mb) > bound.limit(r2, margins)) << odd << " r2=" << r2;
      EXPECT_FALSE(SegmentBound::squared(mb, ma) > bound.limit(r2, margins)) << odd << " r2=" << r2;
    }
  }
  float ma[kSegments], mb[kSegments];
  const Series far(static_cast<std::size_t>(n), 1e6f);
  const double margins = bound.means(far.data(), ma) + bound.means(plain.data(), mb);
  EXPECT_TRUE(SegmentBound::squared(ma, mb) > bound.limit(1.0, margins));
  EXPECT_EQ(bound.limit(std::numeric_limits<double>::infinity(), margins), inf);
  EXPECT_FALSE(SegmentBound::squared(ma, mb) > bound.limit(std::numeric_limits<double>::infinity(), margins));
}

// Every scan variant keeps exactly the columns the pairwise test keeps, for
// every start and end (whole blocks of eight, parts of blocks, none), at
// limits below, at and above the pairs' sums, and with a column whose means
// are not a number.
TEST(SegmentBound, EveryScanVariantKeepsThePairsTheTestCannotTellApart) {
  std::mt19937 gen(12);
  const std::int64_t n = 128;
  const SegmentBound bound(n);
  const std::size_t count = 75;
  SegmentColumns columns;
  columns.resize(count);
  std::vector<std::vector<float>> means(count, std::vector<float>(kSegments));
  for (std::size_t k = 0; k < count; ++k) {
    const Series s = walkSeries(gen, n, k % 2 == 0);
    Series odd = s;
    if (k == 40) odd[7] = std::numeric_limits<float>::infinity();
    bound.means(odd.data(), means[k].data());
    columns.set(k, means[k].data());
  }
  float query[kSegments];
  bound.means(walkSeries(gen, n, true).data(), query);
  std::vector<float> limits = {0.0f, std::numeric_limits<float>::infinity()};
  for (std::size_t k = 0; k < count; k += 3) {
    const float s = SegmentBound::squared(query, means[k].data());
    limits.insert(limits.end(), {s, std::nextafter(s, 0.0f), std::nextafter(s, 1e30f), s * 2});
  }
  for (const Kernels* set : kernelSets()) {
    for (const float limit : limits) {
      for (const std::size_t from : {0, 1, 7, 8, 9, 33, 74, 75}) {
        for (const std::size_t to : {from, from + 1, from + 8, from + 31, from + 32, from + 40, count}) {
          if (to > count || to < from) continue;
          std::vector<std::uint32_t> want;
          for (std::size_t j = from; j < to; ++j) {
            if (!(SegmentBound::squared(query, means[j].data()) > limit))
              want.push_back(static_cast<std::uint32_t>(j - from));
          }
          std::vector<std::uint32_t> got(to - from + 1, 999);
          got.resize(set->nearSegments(query, columns, from, to, limit, got.data()));
          EXPECT_EQ(got, want) << set->name << " limit=" << limit << " from=" << from << " to=" << to;
        }
      }
    }
  }
}

// Every variant of the means lies within the margin it gives of the exact
// means, on every width, on walks (z-normalised too) and on values of every
// magnitude; on whole numbers, whose sums are exact, the variants agree bit
// for bit; a value that is not finite makes every mean not a number, with
// margin 0.
TEST(SegmentBound, EveryMeansVariantIsWithinItsMarginOfTheExactMeans) {
  std::mt19937 gen(41);
  std::uniform_real_distribution<double> exponent(-30, 30);
  for (const std::int64_t n : kWidths) {
    const SegmentBound bound(n);
    for (int kind = 0; kind < 4; ++kind) {
      for (int trial = 0; trial < 20; ++trial) {
        Series a = kind == 0 ? integerSeries(gen, n) : walkSeries(gen, n, kind == 2);
        if (kind == 3) {
          for (float& v : a) v = static_cast<float>((gen() % 2 == 0 ? 1 : -1) * std::exp2(exponent(gen)));
        }
        long double exact[kSegments];
        std::int64_t at = 0;
        for (std::size_t g = 0; g < kSegments; ++g) {
          long double sum = 0;
          for (std::int64_t i = 0; i < bound.length(g); ++i) sum += a[static_cast<std::size_t>(at + i)];
          at += bound.length(g);
          exact[g] = bound.length(g) > 0 ? sum / std::sqrt(static_cast<long double>(bound.length(g))) : 0;
        }
        std::vector<Series> means;
        for (const Kernels* set : kernelSets()) {
          Series m(kSegments);
          const double margin = set->segmentMeans(bound, a.data(), m.data());
          for (std::size_t g = 0; g < kSegments; ++g) {
            EXPECT_LE(std::fabs(static_cast<long double>(m[g]) - exact[g]), static_cast<long double>(margin))
                << set->name << " n=" << n << " kind=" << kind << " trial=" << trial << " segment " << g;
          }
          means.push_back(m);
        }
        if (kind == 0) {
          for (const Series& m : means) EXPECT_EQ(m, means.front()) << "n=" << n;
        }
      }
    }
  }
  for (const Kernels* set : kernelSets()) {
    std::mt19937 walks(3);
    for (const float odd : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
      Series a = walkSeries(walks, 128, false);
      a[100] = odd;
      float m[kSegments];
      EXPECT_EQ(set->segmentMeans(SegmentBound(128), a.data(), m), 0.0) << set->name;
      for (const float v : m) EXPECT_TRUE(std::isnan(v)) << set->name;
    }
  }
}

}  // namespace
}  // namespace vintrel
