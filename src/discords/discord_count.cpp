/*
 * Converts a floating-point count to int, settling every input the cast cannot represent
 * beforehand.
 */
#include "discords/discord_count.h"

#include <cmath>
#include <limits>

namespace vintrel {

// NaN is tested first because it fails both range comparisons and would reach the cast, which is
// undefined there; -2.7 gives -2.
int discordCountOf(double value) {
  if (std::isnan(value)) return 0;
  constexpr int kMax = std::numeric_limits<int>::max();
  constexpr int kMin = std::numeric_limits<int>::min();
  if (value >= static_cast<double>(kMax)) return kMax;
  if (value <= static_cast<double>(kMin)) return kMin;
  return static_cast<int>(value);
}

}  // namespace vintrel
