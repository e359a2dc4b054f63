// A seeded pseudo-random source with a fixed recurrence (xoshiro256**, seeded
// through splitmix64), so a seed gives the same stream with every compiler and
// standard library. Not for cryptography.
#pragma once

#include <cstdint>

namespace vintrel::bench {

class RandomSource {
 public:
  explicit RandomSource(std::uint64_t seed);

  // The next 64 random bits.
  std::uint64_t next();
  // Uniform in [0, n); requires n >= 1.
  std::uint64_t below(std::uint64_t n);
  // Uniform in (0, 1).
  double uniform();
  // Standard normal (Box-Muller; the second value of each pair is kept for
  // the next call).
  double gauss();

 private:
  std::uint64_t s_[4];
  double spare_ = 0.0;
  bool hasSpare_ = false;
};

}  // namespace vintrel::bench
