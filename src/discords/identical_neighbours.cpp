/*
 * Answers by hash lookup instead of distances. The queries are hashed into a multimap once, then
 * each series of the pass is hashed and looked up there, and a value comparison settles what the
 * hash only suggests. The pass fills one slot per query, and with several ranks the slots are
 * exchanged and reduced to their minimum.
 */
#include "discords/identical_neighbours.h"

#include <bit>
#include <cstdint>
#include <unordered_map>

#include "base/wire.h"
#include "pages/page_pass.h"
#include "recording/window_pass.h"

namespace vintrel {

namespace {

// A hash of `n` values, 0 and -0 alike.
std::uint64_t valuesHash(const float* v, std::int64_t n) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::int64_t j = 0; j < n; ++j) {
    // Adding 0.0f turns -0 into 0, so series that sameValues calls equal also hash alike; without
    // it such a pair would never meet in the map.
    h ^= std::bit_cast<std::uint32_t>(v[j] + 0.0f);
    h *= 1099511628211ull;
  }
  return h;
}

// A NaN equals nothing, itself included, so a series that holds one matches no series.
bool sameValues(const float* a, const float* b, std::int64_t n) {
  for (std::int64_t j = 0; j < n; ++j) {
    if (a[j] != b[j]) return false;
  }
  return true;
}

}  // namespace

std::vector<GlobalIndex> identicalNeighbours(DiscordDetector& detector, const PageContainer& queries,
                                             const std::vector<GlobalIndex>& ids) {
  std::vector<GlobalIndex> nn(ids.size(), kNoIndex);
  if (ids.empty()) return nn;
  const std::int64_t width = queries.width();
  std::unordered_multimap<std::uint64_t, std::size_t> byHash;
  // A multimap, since identical queries share a hash and each needs its own answer.
  for (std::size_t q = 0; q < ids.size(); ++q) byHash.emplace(valuesHash(queries.series(q), width), q);

  // The pass goes up the indices: the first match of a query is its answer.
  const auto look = [&](const PageContainer& page, const PageNumbering& numbering) {
    // Hashing reads `width` values of each series, which a narrower page does not hold.
    if (page.width() != width) return;
    for (std::size_t i = 0; i < page.size(); ++i) {
      const float* v = page.series(i);
      const GlobalIndex id = numbering.at(i);
      const auto [first, last] = byHash.equal_range(valuesHash(v, width));
      for (auto at = first; at != last; ++at) {
        const std::size_t q = at->second;
        if (nn[q] != kNoIndex || id == ids[q] || numbering.excludes(id, ids[q])) continue;
        if (sameValues(v, queries.series(q), width)) nn[q] = id;
      }
    }
  };
  MainMemory& memory = detector.mainMemory;
  PagePass pass("Distance 0", detector.folder, detector.numPages, detector.listener);
  pass.ledger = &detector.pages;
  pass.memory = detector.memoryPages;
  if (detector.window.on()) {
    windowEach(pass, detector.window, [&](const PageContainer& block, std::int64_t, const PageNumbering& numbering) {
      look(block, numbering);
    });
  } else {
    // With the share's offset the indices are global, as the comparison with `ids` and the merge
    // need.
    pass.onlyShare(memory.share, memory.shareOffset);
    std::int64_t len = -1;
    std::int64_t pageWidth = -1;
    pass.loadEach(len, pageWidth, detector.dbWidth, ShapeReset::kAfterEachPage,
                  [&](const PageContainer& page, std::int64_t, GlobalIndex offset) { look(page, offset); });
  }
  pass.end();
  if (memory.ranks.size() == 1) return nn;
  // The smallest of the ranks' answers.
  WireWriter out;
  // Answers travel by position alone, so every rank must pass the same queries in the same order.
  for (const GlobalIndex id : nn) out.put(id);
  const std::vector<std::string> all = memory.ranks.allGather(out.take());
  std::fill(nn.begin(), nn.end(), kNoIndex);
  for (const std::string& bytes : all) {
    WireReader in(bytes);
    for (GlobalIndex& id : nn) {
      const auto theirs = in.get<GlobalIndex>();
      // Answers of kNoIndex, 40 and 12 give 12.
      if (theirs != kNoIndex && (id == kNoIndex || theirs < id)) id = theirs;
    }
  }
  return nn;
}

}  // namespace vintrel
