/*
 * Splits pages among ranks, breaks ties between neighbours, and carries errors and single values
 * through the collectives of Ranks. Values and errors travel as raw bytes in host layout. Since
 * allGather gives all ranks the same list, they all throw the same fault.
 */
#include "base/ranks.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "base/wire.h"

namespace vintrel {

PageShare pageShareOf(std::int64_t numPages, int rank, int ranks) {
  const std::int64_t pages = numPages > 0 ? numPages : 0;
  const std::int64_t each = pages / ranks;
  const std::int64_t extra = pages % ranks;
  // Each of the first extra ranks pushes later starts on by one page: 10 pages on 4 ranks start at
  // 0, 3, 6 and 8, and firstOf(4) = 10 ends the last share.
  const auto firstOf = [&](std::int64_t k) { return k * each + (k < extra ? k : extra); };
  return {firstOf(rank), firstOf(rank + 1)};
}

void lowerNeighbour(double& dist, GlobalIndex& index, double otherDist, GlobalIndex otherIndex) {
  if (otherDist < dist) {
    dist = otherDist;
    index = otherIndex;
  } else if (otherDist == dist && otherIndex != kNoIndex && (index == kNoIndex || otherIndex < index)) {
    index = otherIndex;
  }
}

void OneProcessRanks::abortAll(int status, const std::string& line) {
  std::cout.flush();
  std::cerr << line << std::endl;
  std::exit(status);
}

Ranks& oneProcessRanks() {
  static OneProcessRanks ranks;
  return ranks;
}

// The status bytes keep the result non-empty even for an empty message, so throwFirstFault can
// take an empty entry as no error.
std::string packFault(const VintrelError& e) {
  WireWriter out;
  out.put(static_cast<std::int32_t>(e.status()));
  out.putString(e.what());
  return out.take();
}

void throwFirstFault(Ranks& ranks, const std::string& fault) {
  for (const std::string& found : ranks.allGather(fault)) {
    if (found.empty()) continue;
    WireReader in(found);
    const auto status = in.get<std::int32_t>();
    throw EveryRankError(in.getString(), status);
  }
}

std::vector<std::int64_t> allGatherValue(Ranks& ranks, std::int64_t value) {
  std::string mine(sizeof value, '\0');
  std::memcpy(mine.data(), &value, sizeof value);
  const std::vector<std::string> all = ranks.allGather(mine);
  std::vector<std::int64_t> values(all.size());
  for (std::size_t r = 0; r < all.size(); ++r) std::memcpy(&values[r], all[r].data(), sizeof value);
  return values;
}

std::uint64_t broadcastValue(Ranks& ranks, std::uint64_t value) {
  std::string bytes(sizeof value, '\0');
  std::memcpy(bytes.data(), &value, sizeof value);
  ranks.broadcast(bytes);
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace vintrel
