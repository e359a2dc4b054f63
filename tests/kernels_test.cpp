// Every instruction-set variant of the distance kernel against the scalar
// reference, on integer-valued data where all of them sum exactly.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "distance/kernels.h"
#include "distance/squared_distance.h"

namespace vintrel {
namespace {

TEST(Kernels, AgreeWithTheScalarReferenceOnIntegerData) {
  std::mt19937 gen(11);
  // Two values differ by at most 100, so 140 squared differences total at most 1,400,000, below
  // 2^24: even float sums are exact in whatever order they are added.
  std::uniform_int_distribution<int> value(-50, 50);
  for (const char* const* name = availableKernels(); *name; ++name) {
    const DistanceKernel kernel = kernelByName(*name);
    ASSERT_NE(kernel, nullptr) << *name;
    // Each length from empty up, so that leftovers after full vector blocks are met too.
    for (std::int64_t n = 0; n <= 140; ++n) {
      std::vector<float> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
      for (auto& v : a) v = static_cast<float>(value(gen));
      for (auto& v : b) v = static_cast<float>(value(gen));
      const double full = squaredDistance(a.data(), b.data(), n, false, 0.0);
      EXPECT_EQ(kernel(a.data(), b.data(), n, false, 0.0), full) << *name << " n=" << n;
      // A bound equal to the distance must not cut the sum short.
      EXPECT_EQ(kernel(a.data(), b.data(), n, true, full), full) << *name << " n=" << n;
      for (const double bound : {0.0, full / 3, full / 2, full - 1, full + 1, -1.0}) {
        const double d = kernel(a.data(), b.data(), n, true, bound);
        // A result within the bound has to be the full distance. One above it may be a partial
        // sum: with full 900 and bound 300, 450 passes but 250 fails.
        if (d <= bound) {
          EXPECT_EQ(d, full) << *name << " n=" << n << " bound=" << bound;
        } else {
          EXPECT_GT(full, bound) << *name << " n=" << n << " bound=" << bound;
          EXPECT_LE(d, full) << *name << " n=" << n << " bound=" << bound;
        }
      }
    }
  }
}

TEST(Kernels, UnknownOrUnsupportedNamesAreRefused) {
  EXPECT_EQ(kernelByName("sse9"), nullptr);
  EXPECT_EQ(kernelByName("scalar"), &squaredDistance);
}

}  // namespace
}  // namespace vintrel
