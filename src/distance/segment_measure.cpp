/*
 * Computes segment means into columns, with the largest margin, either by looping over a loaded
 * page or through callbacks during its load. In the second way prepare sizes the columns, parsed
 * fills ranges and adds to a shared count, and finish hands the columns out only when that count
 * equals the series expected.
 */
#include "distance/segment_measure.h"

#include <algorithm>

namespace vintrel {

const SegmentColumns& measurePage(const SegmentBound& bound, const PageContainer& page, std::size_t begin,
                                  std::size_t end, bool parallel, SegmentColumns& into) {
  into.resize(page.size());
  const auto first = static_cast<std::int64_t>(begin);
  const auto last = static_cast<std::int64_t>(end);
  double margin = 0;  // the largest of the series' margins: the same in any order
#pragma omp parallel for schedule(static) reduction(max : margin) if (parallel)
  for (std::int64_t i = first; i < last; ++i) {
    const auto k = static_cast<std::size_t>(i);
    float means[kSegments];
    margin = std::max(margin, bound.means(page.series(k), means));
    into.set(k, means);
  }
  into.margin = margin;
  return into;
}

void SegmentMeasure::prepare(std::size_t series, std::int64_t width, bool anew) {
  // With the same width and anew false, the count and margin stay, so series parsed before this
  // call still count.
  if (anew || width != width_) {
    told_.store(0, std::memory_order_relaxed);
    margin_.store(0, std::memory_order_relaxed);
  }
  width_ = width;
  bound_.emplace(width);
  into_.resize(series);
}

void SegmentMeasure::parsed(std::size_t first, std::size_t count, const float* values) noexcept {
  const auto width = static_cast<std::size_t>(width_);
  double margin = 0;
  for (std::size_t i = 0; i < count; ++i) {
    float means[kSegments];
    margin = std::max(margin, bound_->means(values + i * width, means));
    into_.set(first + i, means);
  }
  told_.fetch_add(count, std::memory_order_relaxed);
  double seen = margin_.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the margin only rises: with 0.2 stored, 0.5 replaces it and
  // 0.1 does not.
  while (margin > seen && !margin_.compare_exchange_weak(seen, margin, std::memory_order_relaxed)) {
  }
}

const SegmentColumns* SegmentMeasure::finish(std::size_t series, std::int64_t width) {
  const bool whole = width == width_ && told_.load(std::memory_order_relaxed) == series;
  // The next prepare then finds a different width and resets count and margin even when anew is
  // false.
  width_ = -1;  // a page loaded without a prepare is not taken for this one
  if (!whole) return nullptr;
  into_.resize(series);
  into_.margin = margin_.load(std::memory_order_relaxed);
  return &into_;
}

}  // namespace vintrel
