/*
 * Keeps series of equal width back to back in one float vector, series i starting at i * width_.
 * reset() sets that width, so it comes before any append. Each change of the values updates count_
 * to match.
 */
#include "store/page_container.h"

#include <algorithm>
#include <cassert>

namespace vintrel {

void PageContainer::reset(std::int64_t width, std::size_t count) {
  values_.clear();
  count_ = 0;
  width_ = width;
  values_.reserve(count * static_cast<std::size_t>(width));
}

// Returns the first new slot: with width 4 and 2 series held, appending 3 gives data() + 8.
float* PageContainer::appendSeries(std::size_t count) {
  const std::size_t w = static_cast<std::size_t>(width_);
  values_.resize(values_.size() + count * w);
  count_ += count;
  return values_.data() + (count_ - count) * w;
}

void PageContainer::append(const float* values) {
  const std::size_t w = static_cast<std::size_t>(width_);
  values_.insert(values_.end(), values, values + w);
  ++count_;
}

void PageContainer::remove(std::size_t i) {
  assert(i < count_);
  const std::size_t w = static_cast<std::size_t>(width_);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i * w),
                values_.begin() + static_cast<std::ptrdiff_t>((i + 1) * w));
  --count_;
}

void PageContainer::keepOnly(const std::vector<bool>& keep) {
  assert(keep.size() == count_);
  const std::size_t w = static_cast<std::size_t>(width_);
  std::size_t out = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (!keep[i]) continue;
    // Here out < i, so source and target lie at least one series apart and never overlap.
    if (out != i) std::copy_n(values_.data() + i * w, w, values_.data() + out * w);
    ++out;
  }
  values_.resize(out * w);
  count_ = out;
}

void releasePage(PageContainer& page) {
  page.values_.clear();
  // clear() alone would keep the capacity.
  page.values_.shrink_to_fit();
  page.count_ = 0;
  page.width_ = 0;
}

}  // namespace vintrel
