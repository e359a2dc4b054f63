/*
 * Generates a seeded stream of 64-bit words and derives bounded integers, uniform doubles and
 * normal values from it. Every derived value draws through next(), so the order of calls decides
 * what each caller gets.
 */
#include "bench/random_source.h"

#include <cmath>
#include <numbers>

namespace vintrel::bench {

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

RandomSource::RandomSource(std::uint64_t seed) {
  // splitmix64 advances its argument by reference, so the four state words come from successive
  // states.
  for (auto& s : s_) s = splitmix64(seed);
}

std::uint64_t RandomSource::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::uint64_t RandomSource::below(std::uint64_t n) {
  // Multiply-shift: the bias is below n / 2^64.
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * n) >> 64);
}

// The added half keeps the result above 0 even when the top 53 bits are zero, so gauss() can take
// its logarithm.
double RandomSource::uniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }

double RandomSource::gauss() {
  if (hasSpare_) {
    hasSpare_ = false;
    return spare_;
  }
  const double r = std::sqrt(-2.0 * std::log(uniform()));
  const double a = 2.0 * std::numbers::pi * uniform();
  spare_ = r * std::sin(a);
  hasSpare_ = true;
  return r * std::cos(a);
}

}  // namespace vintrel::bench
