// A page's values kept exactly in half the memory of floats.
//
// Pages written with a few decimals ("-0.833") hold values that are each
// float(m / 10^s) for a small integer m and one s for the whole page; such a
// page is kept as the 16-bit m and s, and written back bit for bit, for a
// later pass that would otherwise read and parse the page file again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/unwritten.h"

namespace vintrel {

struct CompactValues {
  UnwrittenVector<std::int16_t> digits;  // per value m, or kMinusZero; width() per series
  int scale = -1;                        // s; -1: nothing kept
  std::int64_t width = 0;
  std::size_t count = 0;                              // series
  static constexpr std::int16_t kMinusZero = -32768;  // the value -0
  bool kept() const { return scale >= 0; }
  std::size_t bytes() const { return digits.size() * sizeof(std::int16_t); }
};

// Bytes compactValues needs for `series` series of `width` values.
inline std::size_t compactBytes(std::size_t series, std::int64_t width) {
  return series * static_cast<std::size_t>(width) * sizeof(std::int16_t);
}

// Keeps the `series` series of `width` values at `values` (one after the
// other) in `out` when every value is float(double(m) / 10^s), -0 included,
// for integers |m| <= 32767 and one s in 0 .. 4; returns false, `out` not
// kept, otherwise. Runs on the run's threads, its loops in the instruction
// set of the kernels in use (kernels.h); every set keeps the same digits.
bool compactValues(const float* values, std::size_t series, std::int64_t width, CompactValues& out);

// Writes the values `in` keeps to `out`, bit for bit the ones they were kept
// from, as compactValues runs. REQUIRES: in.kept(); room for in.count times
// in.width floats at `out`.
void expandValues(const CompactValues& in, float* out);

}  // namespace vintrel
