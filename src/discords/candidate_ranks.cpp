#include "discords/candidate_ranks.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>

#include "base/memory_bound.h"
#include "base/ranks.h"
#include "base/wire.h"
#include "discords/discord_detector.h"
#include "discords/main_memory.h"
#include "kernels/kernels.h"
#include "pages/page_ranks.h"

namespace vintrel {

namespace {

// What the merge reads back of one rank's first pass.
struct RankMemory {
  GlobalIndex seriesCount = 0;
  GlobalIndex skipped = 0;
  DatabaseWidth dbWidth;
  std::vector<std::int64_t> lens, widths, sizes, figures;
  std::vector<GlobalIndex> indices;
  std::int64_t width = 0;
  std::vector<float> values;
};

RankMemory unpackFirstPass(const std::string& bytes) {
  WireReader in(bytes);
  RankMemory m;
  m.seriesCount = in.get<GlobalIndex>();
  m.skipped = in.get<GlobalIndex>();
  m.dbWidth = getWidth(in);
  m.lens = in.getVector<std::int64_t>();
  m.widths = in.getVector<std::int64_t>();
  m.sizes = in.getVector<std::int64_t>();
  m.figures = in.getVector<std::int64_t>();
  m.indices = in.getVector<GlobalIndex>();
  m.width = in.get<std::int64_t>();
  m.values = in.getVector<float>();
  return m;
}

}  // namespace

// The steps of the merges, which work on the memory in place.
class CandidateMerge {
 public:
  static std::string packFirstPass(const MainMemory& memory, const FirstPassShare& mine) {
    WireWriter out;
    out.put(mine.seriesCount);
    out.put(mine.skipped);
    putWidth(out, mine.dbWidth);
    out.putVector(mine.lens);
    out.putVector(mine.widths);
    out.putVector(memory.memSizePerPage);
    out.putVector(memory.avrComparisonsPerPage);
    out.putVector(memory.elementIndices);
    out.put(memory.elements.width());
    const std::size_t floats = memory.elements.size() * static_cast<std::size_t>(memory.elements.width());
    out.putArray(memory.elements.empty() ? nullptr : memory.elements.series(0), floats);
    return out.take();
  }

  // Candidates of different ranks within r of each other (and outside each
  // other's exclusion zone) both have a neighbour within r; those of one rank
  // are r apart already. The ranks split the
  // candidates and compare each of theirs with the other ranks' (collective):
  // about count² / ranks comparisons a rank, where the second pass gives each
  // candidate the series of a share, total / ranks. So it is done when the
  // candidates are at most half the series: then it costs at most half the
  // second pass, and what it drops the second pass need not scan.
  // Returns the candidates to keep; begins[r] is rank r's first candidate.
  static std::vector<bool> keptAcrossRanks(const MainMemory& memory, const std::vector<std::size_t>& begins) {
    Ranks& ranks = memory.ranks;
    const PageContainer& elements = memory.elements;
    const std::size_t n = elements.size();
    const double r2 = memory.threshold * memory.threshold;
    const std::vector<GlobalIndex>& ids = memory.elementIndices;
    const GlobalIndex zone = memory.window.on() ? memory.window.zone() : 1;
    const auto share = [&](int k) { return n * static_cast<std::size_t>(k) / static_cast<std::size_t>(ranks.size()); };
    const std::size_t first = share(ranks.rank());
    const std::size_t last = share(ranks.rank() + 1);
    // Per candidate -infinity when a candidate of another rank is within r.
    std::vector<double> near(n, 0.0);
    std::vector<GlobalIndex> unused(n, kNoIndex);
#pragma omp parallel for schedule(dynamic, 16)
    for (std::int64_t i = static_cast<std::int64_t>(first); i < static_cast<std::int64_t>(last); ++i) {
      const auto a = static_cast<std::size_t>(i);
      std::size_t own = 0;
      while (begins[own + 1] <= a) ++own;
      for (std::size_t b = 0; b < n; ++b) {
        if (b == begins[own]) {
          b = begins[own + 1] - 1;  // skip the candidate's own rank
          continue;
        }
        if ((ids[a] > ids[b] ? ids[a] - ids[b] : ids[b] - ids[a]) < zone) continue;
        if (distance(elements.series(a), elements.series(b), elements.width(), true, r2) < r2) {
          near[a] = -std::numeric_limits<double>::infinity();
          break;
        }
      }
    }
    ranks.minNeighbours(near, unused);
    std::vector<bool> keep(n);
    for (std::size_t a = 0; a < n; ++a) keep[a] = near[a] == 0.0;
    return keep;
  }

  // The console lines and memory-log lines of the pages rank r read, those of
  // pages it finished (its console lines may name one page more: the one it
  // stopped in).
  static void writePagesOf(MainMemory& memory, std::size_t r, const RankMemory& m) {
    if (memory.window.on()) {
      for (std::size_t p = 0; p < m.sizes.size(); ++p) {
        *memory.memOut << m.sizes[p] << " " << m.figures[p];
        memory.memOut->endLine();
      }
      return;
    }
    const PageShare share = pageShareOf(memory.numPages, static_cast<int>(r), memory.ranks.size());
    for (std::int64_t k = share.first; k < share.last; ++k) {
      const auto p = static_cast<std::size_t>(k - share.first);
      if (p >= m.lens.size()) break;
      memory.console.line("---Building MainMemory: page#", k + 1, " of ", memory.numPages, " .... len=", m.lens[p],
                          "; width=", m.widths[p]);
      if (p >= m.sizes.size()) break;
      *memory.memOut << m.sizes[p] << " " << m.figures[p];
      memory.memOut->endLine();
    }
  }

  // When a rank's share was stopped by the bound: the lines of the later ranks'
  // pages up to the first stopped rank's stop, then its MemoryBoundError, on
  // every rank (collective). Returns when no rank was stopped.
  static void throwWhenCut(MainMemory& memory, const FirstPassShare& mine) {
    Ranks& ranks = memory.ranks;
    const std::vector<std::int64_t> cut = allGatherValue(ranks, mine.cut ? 1 : 0);
    const auto first = std::find(cut.begin(), cut.end(), 1);
    if (first == cut.end()) return;
    WireWriter out;
    out.putVector(mine.lens);
    out.putVector(mine.widths);
    out.putVector(memory.memSizePerPage);
    out.putVector(memory.avrComparisonsPerPage);
    out.putString(mine.cut.value_or(""));
    const std::vector<std::string> all = ranks.allGather(out.take());
    const auto stopped = static_cast<std::size_t>(first - cut.begin());
    std::string message;
    for (std::size_t r = 0; r <= stopped; ++r) {
      WireReader in(all[r]);
      RankMemory m;
      m.lens = in.getVector<std::int64_t>();
      m.widths = in.getVector<std::int64_t>();
      m.sizes = in.getVector<std::int64_t>();
      m.figures = in.getVector<std::int64_t>();
      message = in.getString();
      if (r > static_cast<std::size_t>(ranks.rank())) writePagesOf(memory, r, m);
    }
    throw MemoryBoundError(message, kExitFailure);
  }
};

void mergeFirstPass(MainMemory& memory, const FirstPassShare& mine) {
  Ranks& ranks = memory.ranks;
  memory.shareOffset = 0;
  if (ranks.size() == 1) return;
  if (memory.cutOnEveryRank) CandidateMerge::throwWhenCut(memory, mine);
  const std::vector<std::string> all = ranks.allGather(CandidateMerge::packFirstPass(memory, mine));
  std::vector<RankMemory> byRank;
  byRank.reserve(all.size());
  for (const std::string& bytes : all) byRank.push_back(unpackFirstPass(bytes));

  std::vector<DatabaseWidth> widths;
  for (const RankMemory& m : byRank) widths.push_back(m.dbWidth);
  const DatabaseWidth agreed = agreedWidth(widths);

  // The lines of the later ranks' pages, after this rank's own.
  for (std::size_t r = static_cast<std::size_t>(ranks.rank()) + 1; r < byRank.size(); ++r) {
    CandidateMerge::writePagesOf(memory, r, byRank[r]);
  }

  GlobalIndex offset = 0;
  GlobalIndex skipped = 0;
  std::size_t total = 0;
  std::vector<std::size_t> begins(byRank.size() + 1, 0);
  for (std::size_t r = 0; r < byRank.size(); ++r) {
    if (static_cast<int>(r) == ranks.rank()) memory.shareOffset = offset;
    offset += byRank[r].seriesCount;
    skipped += byRank[r].skipped;
    begins[r] = total;
    total += byRank[r].indices.size();
  }
  begins[byRank.size()] = total;
  if (memory.window.on()) {
    memory.windowCount = offset;
    memory.windowsSkipped = skipped;
  }
  // Windows are L values each; a database's pages agree on a width or hold none.
  const std::int64_t width = memory.window.on() ? memory.window.shape.length : agreed.width == -1 ? 0 : agreed.width;
  const auto checkBound = [&] {
    const std::int64_t held = MainMemory::candidateBytes(total, width);
    if (held <= memory.maxMemory) return;
    std::ostringstream r;
    r << memory.threshold;
    throwAboveMemoryBound("the candidate memories of the " + std::to_string(ranks.size()) + " ranks hold " +
                              std::to_string(total) + " series (" + mibText(held) + ")",
                          memory.maxMemory, "-r " + r.str() + " is too small; estimate one with -t 0");
  };
  // Every rank sees the same total: its MemoryBoundError is the same on all.
  if (memory.cutOnEveryRank) {
    checkBound();
  } else {
    checkOnEveryRank(checkBound);
  }

  releasePage(memory.elements);
  memory.elementIndices.clear();
  memory.elements.reset(width, total);
  memory.elementIndices.reserve(total);
  // Windows are numbered globally already.
  const bool shifted = !memory.window.on();
  GlobalIndex first = 0;
  for (RankMemory& m : byRank) {
    for (std::size_t e = 0; e < m.indices.size(); ++e) {
      memory.elements.append(m.values.data() + e * static_cast<std::size_t>(width));
      memory.elementIndices.push_back(first + m.indices[e]);
    }
    if (shifted) first += m.seriesCount;
    std::vector<float>().swap(m.values);
  }
  if (total > 0 && 2 * static_cast<GlobalIndex>(total) <= offset) {
    const std::vector<bool> keep = CandidateMerge::keptAcrossRanks(memory, begins);
    std::size_t out = 0;
    for (std::size_t p = 0; p < total; ++p) {
      if (keep[p]) memory.elementIndices[out++] = memory.elementIndices[p];
    }
    memory.elementIndices.resize(out);
    memory.elements.keepOnly(keep);
  }
}

void mergeSecondPass(DiscordDetector& detector, const std::vector<GlobalIndex>& merged,
                     const std::vector<std::int64_t>& sizes) {
  Ranks& ranks = detector.mainMemory.ranks;
  if (ranks.size() == 1) return;
  std::vector<GlobalIndex>& survivors = detector.mainMemory.elementIndices;
  // Per merged element: its neighbour over this rank's pages, or -infinity
  // when they removed it, which every other rank's distance is above.
  constexpr double kRemoved = -std::numeric_limits<double>::infinity();
  std::vector<double> dists(merged.size(), kRemoved);
  std::vector<GlobalIndex> indices(merged.size(), kNoIndex);
  for (std::size_t p = 0, s = 0; p < merged.size() && s < survivors.size(); ++p) {
    if (merged[p] != survivors[s]) continue;
    dists[p] = detector.nnDists[s];
    indices[p] = detector.nnIndices[s];
    ++s;
  }
  ranks.minNeighbours(dists, indices);

  WireWriter out;
  out.putVector(sizes);
  out.putVector(detector.avrComparisonsPerPage);
  const std::vector<std::string> all = ranks.allGather(out.take());
  for (std::size_t r = static_cast<std::size_t>(ranks.rank()) + 1; r < all.size(); ++r) {
    WireReader in(all[r]);
    const std::vector<std::int64_t> rankSizes = in.getVector<std::int64_t>();
    const std::vector<std::int64_t> figures = in.getVector<std::int64_t>();
    if (detector.window.on()) {
      for (std::size_t p = 0; p < rankSizes.size(); ++p) {
        detector.memOut << rankSizes[p] << " " << figures[p];
        detector.memOut.endLine();
      }
      continue;
    }
    const PageShare share = pageShareOf(detector.numPages, static_cast<int>(r), ranks.size());
    for (std::int64_t k = share.first; k < share.last; ++k) {
      const auto p = static_cast<std::size_t>(k - share.first);
      detector.console.line("---(Phase2) Checking page#", k + 1, " of ", detector.numPages);
      detector.memOut << rankSizes[p] << " " << figures[p];
      detector.memOut.endLine();
    }
  }

  // What every rank kept is among this rank's survivors.
  std::vector<bool> keep(survivors.size(), false);
  std::size_t out2 = 0;
  for (std::size_t p = 0, s = 0; p < merged.size() && s < survivors.size(); ++p) {
    if (merged[p] != survivors[s]) continue;
    if (dists[p] != kRemoved) {
      keep[s] = true;
      survivors[out2] = survivors[s];
      detector.nnDists[out2] = dists[p];
      detector.nnIndices[out2] = indices[p];
      ++out2;
    }
    ++s;
  }
  survivors.resize(out2);
  detector.nnDists.resize(out2);
  detector.nnIndices.resize(out2);
  detector.mainMemory.elements.keepOnly(keep);
}

}  // namespace vintrel
