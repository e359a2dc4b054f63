#include "threshold/sample_draw.h"

#include <algorithm>
#include <cassert>

namespace vintrel {

std::uint64_t uniformBelow(std::mt19937_64& gen, std::uint64_t bound) {
  assert(bound > 0);
  // 2^64 mod bound: the draws below this form the incomplete block at the
  // bottom of the range and are thrown back.
  const std::uint64_t reject = (0 - bound) % bound;
  while (true) {
    const std::uint64_t r = gen();
    if (r >= reject) return r % bound;
  }
}

bool insertSampleIndex(GlobalIndex index, std::vector<GlobalIndex>& list) {
  const auto at = std::lower_bound(list.begin(), list.end(), index);
  if (at != list.end() && *at == index) return false;
  list.insert(at, index);
  return true;
}

void drawSampleIndices(GlobalIndex dbSize, GlobalIndex sampleSize, std::uint64_t seed, std::vector<GlobalIndex>& list) {
  assert(list.empty() && 0 <= sampleSize && sampleSize <= dbSize);
  std::mt19937_64 gen(seed);
  list.reserve(static_cast<std::size_t>(sampleSize));
  // Floyd: for each j of the last sampleSize values, draw t from 0 .. j; take
  // t, or j itself when t is taken already (j is above everything taken).
  for (GlobalIndex j = dbSize - sampleSize; j < dbSize; ++j) {
    const auto t = static_cast<GlobalIndex>(uniformBelow(gen, static_cast<std::uint64_t>(j) + 1));
    if (!insertSampleIndex(t, list)) insertSampleIndex(j, list);
  }
}

}  // namespace vintrel
