#include "discords/page_sketches.h"

#include <algorithm>
#include <utility>

namespace vintrel {

bool PageSketches::keep(std::int64_t k, SegmentColumns&& means, SeriesStarts&& starts, std::int64_t width,
                        CompactValues&& values) {
  if (k < 0) return false;
  std::size_t bytes = bytesOf(means.size(), starts.size());
  if (used_ + bytes > budget_ || (!starts.empty() && means.size() != starts.size())) return false;
  const auto at = static_cast<std::size_t>(k);
  if (pages_.size() <= at) {
    pages_.resize(at + 1);
    kept_.resize(at + 1, false);
  }
  if (kept_[at]) return false;
  PageSketch& sketch = pages_[at];
  sketch.means = std::move(means);
  sketch.starts = std::move(starts);
  sketch.width = width;
  if (values.kept() && values.count == sketch.means.size() && used_ + bytes + values.bytes() <= budget_) {
    bytes += values.bytes();
    sketch.values = std::move(values);
  } else {
    sketch.values = CompactValues{};
  }
  kept_[at] = true;
  used_ += bytes;
  return true;
}

const PageSketch* PageSketches::of(std::int64_t k) const {
  if (k < 0 || static_cast<std::size_t>(k) >= pages_.size() || !kept_[static_cast<std::size_t>(k)]) return nullptr;
  return &pages_[static_cast<std::size_t>(k)];
}

void PageSketches::clear() {
  pages_.clear();
  kept_.clear();
  used_ = 0;
}

namespace {

// The first stretch of a sketched page, and the longest: an element with a
// neighbour in range often finds it among the first series.
constexpr std::size_t kFirstStretch = 256;
constexpr std::size_t kLongestStretch = 16384;
// Series looked at before a page may be found cheaper to read whole.
constexpr std::size_t kLookBeforeGivingUp = 1536;

// Series of each of the stretches a page is sampled at.
constexpr std::size_t kSample = 128;

// Whether a sample of the page's series suggests that few are needed by the
// queries that are not merely looking for a series within range (their
// bound above r2): their needs shrink less as the page goes on.
bool fewNeeded(const PageSketch& sketch, const std::vector<NeighbourQuery>& queries, const std::vector<double>& prune,
               double r2) {
  const std::size_t size = sketch.means.size();
  if (size < 8 * kSample) return true;
  std::vector<const float*> series;
  std::vector<double> bounds;
  for (std::size_t q = 0; q < queries.size(); ++q) {
    const double bound = std::min(queries[q].nearest.distance, prune[q]);
    if (!(bound > r2)) continue;
    series.push_back(queries[q].series);
    bounds.push_back(bound);
  }
  std::vector<std::uint32_t> chosen;
  constexpr std::size_t kParts = 4;
  for (std::size_t part = 0; part < kParts; ++part) {
    const std::size_t from = size / kParts * part;
    seriesWithinBounds(series, bounds, sketch.means, sketch.width, from, from + kSample, chosen);
  }
  // At most a quarter of the sample.
  return 4 * chosen.size() <= kParts * kSample;
}

}  // namespace

bool scanSketchedPage(const PageSource& source, std::int64_t k, const PageSketch& sketch, GlobalIndex offset,
                      std::vector<NeighbourQuery>& queries, const std::vector<double>& prune, double r2, bool giveUp,
                      std::uint64_t& bytes, CancelFlag cancel) {
  const std::size_t size = sketch.means.size();
  std::vector<NeighbourQuery> result = queries;
  for (NeighbourQuery& q : result) q.removedAt = -1;
  std::vector<std::size_t> active(result.size());  // the queries not removed yet
  for (std::size_t q = 0; q < active.size(); ++q) active[q] = q;
  std::vector<const float*> series;
  std::vector<double> bounds;
  std::vector<std::uint32_t> chosen;
  std::vector<GlobalIndex> ids;
  std::vector<NeighbourQuery> stretch;
  PageContainer rows;
  bytes = 0;
  if (giveUp && !fewNeeded(sketch, result, prune, r2)) return false;
  std::size_t needed = 0;
  bool read = false;  // the page's file checked by a read
  for (std::size_t from = 0, length = kFirstStretch; from < size && !active.empty();
       from += length, length = std::min(kLongestStretch, 2 * length)) {
    cancel.check();
    const std::size_t to = std::min(size, from + length);
    series.clear();
    bounds.clear();
    for (const std::size_t q : active) {
      series.push_back(result[q].series);
      bounds.push_back(std::min(result[q].nearest.distance, prune[q]));
    }
    chosen.clear();
    seriesWithinBounds(series, bounds, sketch.means, sketch.width, from, to, chosen);
    needed += chosen.size();
    if (giveUp && to >= kLookBeforeGivingUp && 2 * needed > to) return false;
    if (chosen.empty()) continue;
    if (!source.loadChosen(k, sketch.starts, chosen, sketch.width, rows, bytes)) return false;
    read = true;
    ids.resize(chosen.size());
    for (std::size_t j = 0; j < chosen.size(); ++j) ids[j] = offset + static_cast<GlobalIndex>(chosen[j]);
    stretch.clear();
    for (const std::size_t q : active) stretch.push_back(result[q]);
    scanQueriesOnPage(stretch, rows, PageNumbering(ids.data(), 1), 0, rows.size(), r2, nullptr, cancel);
    std::size_t kept = 0;
    for (std::size_t a = 0; a < active.size(); ++a) {
      NeighbourQuery& q = result[active[a]];
      if (stretch[a].removedAt >= 0) {
        q.removedAt = static_cast<std::int64_t>(chosen[static_cast<std::size_t>(stretch[a].removedAt)]);
      } else {
        q.nearest = stretch[a].nearest;
        active[kept++] = active[a];
      }
    }
    active.resize(kept);
  }
  // The page's file is checked even when no series of it was needed.
  if (!read) bytes = source.see(k);
  queries = std::move(result);
  return true;
}

}  // namespace vintrel
