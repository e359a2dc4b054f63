#include "store/compact_values.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "store/series_lines.h"

namespace vintrel {

namespace {

constexpr int kMaxScale = 4;
constexpr double kMaxDigits = 32767;

// How a value fits a scale: kept as m, or too large for 16 bits there (and
// at every larger scale), or of more decimals.
enum class Fit { kKept, kMoreDecimals, kTooLarge };  // by severity

// The m of `value` at scale s, when float(m / 10^s) is `value` bit for bit.
inline Fit digitsOf(float value, int s, std::int16_t& m) {
  if (std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(-0.0f)) {
    m = CompactValues::kMinusZero;
    return Fit::kKept;
  }
  const double scaled = std::nearbyint(static_cast<double>(value) * kExactPow10[s]);
  if (!(std::fabs(scaled) <= kMaxDigits)) return Fit::kTooLarge;
  m = static_cast<std::int16_t>(scaled);
  return std::bit_cast<std::uint32_t>(static_cast<float>(scaled / kExactPow10[s])) ==
                 std::bit_cast<std::uint32_t>(value)
             ? Fit::kKept
             : Fit::kMoreDecimals;
}

// The value of every m at one scale, so that neither keeping nor writing back
// a value divides: entry m + 32768 (kMinusZero's entry, 0, holds -0).
class ScaleTable {
 public:
  explicit ScaleTable(int s) : values_(65536) {
    values_[0] = -0.0f;
    for (int m = -32767; m <= 32767; ++m)
      values_[static_cast<std::size_t>(m + 32768)] = static_cast<float>(static_cast<double>(m) / kExactPow10[s]);
  }
  float operator[](std::int16_t m) const { return values_[static_cast<std::size_t>(m + 32768)]; }

 private:
  std::vector<float> values_;
};

// digitsOf with the table of scale s, whose power of ten is pow10.
inline Fit digitsOf(float value, double pow10, const ScaleTable& table, std::int16_t& m) {
  const double scaled = std::nearbyint(static_cast<double>(value) * pow10);
  if (!(std::fabs(scaled) <= kMaxDigits)) return Fit::kTooLarge;
  m = static_cast<std::int16_t>(scaled);
  if (std::bit_cast<std::uint32_t>(table[m]) == std::bit_cast<std::uint32_t>(value)) return Fit::kKept;
  if (std::bit_cast<std::uint32_t>(value) != std::bit_cast<std::uint32_t>(-0.0f)) return Fit::kMoreDecimals;
  m = CompactValues::kMinusZero;
  return Fit::kKept;
}

}  // namespace

bool compactValues(const PageContainer& page, CompactValues& out) {
  out.scale = -1;
  const std::size_t n = page.size() * static_cast<std::size_t>(page.width());
  const float* values = n > 0 ? page.series(0) : nullptr;
  out.digits.resize(n);
  std::int16_t* digits = out.digits.data();
  constexpr std::int64_t kStretch = std::int64_t{1} << 16;
  const auto stretches = static_cast<std::int64_t>((n + kStretch - 1) / kStretch);
  // The smallest scale that keeps the first series, then one more after each
  // value of more decimals than the scale tried on the whole page.
  int first = 0;
  for (std::int64_t j = 0; j < page.width() && n > 0 && first <= kMaxScale; ++j) {
    std::int16_t m = 0;
    Fit fit = Fit::kKept;
    while (first <= kMaxScale && (fit = digitsOf(values[j], first, m)) == Fit::kMoreDecimals) ++first;
    if (fit == Fit::kTooLarge) first = kMaxScale + 1;
  }
  for (int s = first; s <= kMaxScale; ++s) {
    const ScaleTable table(s);
    const double pow10 = kExactPow10[s];
    std::atomic<int> worst{static_cast<int>(Fit::kKept)};
#pragma omp parallel for schedule(static) if (stretches > 1)
    for (std::int64_t t = 0; t < stretches; ++t) {
      if (worst.load(std::memory_order_relaxed) == static_cast<int>(Fit::kTooLarge)) continue;
      const std::size_t from = static_cast<std::size_t>(t * kStretch);
      const std::size_t to = std::min(n, from + static_cast<std::size_t>(kStretch));
      int mine = static_cast<int>(Fit::kKept);
      for (std::size_t i = from; i < to && mine != static_cast<int>(Fit::kTooLarge); ++i)
        mine = std::max(mine, static_cast<int>(digitsOf(values[i], pow10, table, digits[i])));
      int seen = worst.load(std::memory_order_relaxed);
      while (mine > seen && !worst.compare_exchange_weak(seen, mine, std::memory_order_relaxed)) {
      }
    }
    if (worst.load() == static_cast<int>(Fit::kTooLarge)) break;
    if (worst.load() == static_cast<int>(Fit::kKept)) {
      out.scale = s;
      out.width = page.width();
      out.count = page.size();
      return true;
    }
  }
  out.digits.clear();
  return false;
}

void expandValues(const CompactValues& in, PageContainer& page) {
  releasePage(page);
  page.reset(in.width, in.count);
  float* values = page.appendSeries(in.count);
  const std::int16_t* digits = in.digits.data();
  const ScaleTable table(in.scale);
  const auto n = static_cast<std::int64_t>(in.digits.size());
#pragma omp parallel for schedule(static) if (n > (std::int64_t{1} << 16))
  for (std::int64_t i = 0; i < n; ++i) values[i] = table[digits[i]];
}

}  // namespace vintrel
