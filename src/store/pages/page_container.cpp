#include "pages/page_container.h"

#include <algorithm>
#include <cassert>
#include <mutex>

namespace vintrel {

namespace {

// The block of the last large page released, kept for the next page, which is
// of much the same size; at most one block (docs/design.md). Process-wide: the
// next page is often loaded into another container (the next pass's, the
// next round's) than the one that released the block.
struct SpareBlock {
  std::mutex mutex;
  LargeBlock<float> values;
  std::size_t capacity = 0;
};

SpareBlock& spareBlock() {
  static SpareBlock spare;
  return spare;
}

constexpr std::size_t kMinSpareFloats = (std::size_t{1} << 20) / sizeof(float);

}  // namespace

void PageContainer::ownBorrowed() {
  const float* values = borrowed_;
  const std::size_t floats = count_ * static_cast<std::size_t>(width_);
  borrowed_ = nullptr;
  if (floats == 0) return;
  values_ = makeLargeBlock<float>(floats);
  capacity_ = floats;
  std::copy_n(values, floats, values_.get());
}

void PageContainer::borrow(const float* values, std::size_t count, std::int64_t width) {
  releasePage(*this);
  width_ = width;
  count_ = count;
  borrowed_ = count > 0 ? values : nullptr;
}

void PageContainer::reserveFloats(std::size_t floats) {
  own();
  if (floats <= capacity_) return;
  const std::size_t grown = std::max(floats, capacity_ + capacity_ / 2);
  LargeBlock<float> bigger = makeLargeBlock<float>(grown);
  std::copy_n(data(), count_ * static_cast<std::size_t>(width_), bigger.get());
  values_ = std::move(bigger);
  capacity_ = grown;
}

void PageContainer::reset(std::int64_t width, std::size_t count) {
  borrowed_ = nullptr;
  count_ = 0;
  width_ = width;
  const std::size_t wanted = count * static_cast<std::size_t>(width);
  if (wanted <= capacity_) return;
  values_.reset();
  capacity_ = 0;
  std::size_t room = wanted;
  if (wanted >= kMinSpareFloats) {
    SpareBlock& spare = spareBlock();
    const std::lock_guard<std::mutex> lock(spare.mutex);
    if (spare.capacity >= wanted && spare.capacity / 2 <= wanted) {
      values_ = std::move(spare.values);
      capacity_ = spare.capacity;
      spare.capacity = 0;
      return;
    }
    if (spare.capacity > 0 && spare.capacity < wanted) {
      // A page larger than the one before: leave room for the next, a
      // little larger still, so that pages of much the same size share one
      // block. The smaller block is of no more use.
      room = wanted + wanted / 8;
      spare.values.reset();
      spare.capacity = 0;
    }
  }
  values_ = makeLargeBlock<float>(room);
  capacity_ = room;
}

std::size_t PageContainer::resetForGuess(std::int64_t width, std::size_t count, std::size_t atLeast) {
  const auto w = static_cast<std::size_t>(width);
  if (w > 0 && count * w >= kMinSpareFloats && count * w > capacity_) {
    SpareBlock& spare = spareBlock();
    const std::lock_guard<std::mutex> lock(spare.mutex);
    if (spare.capacity >= atLeast * w && spare.capacity < count * w) {
      borrowed_ = nullptr;
      count_ = 0;
      width_ = width;
      values_ = std::move(spare.values);
      capacity_ = spare.capacity;
      spare.capacity = 0;
      return capacity_ / w;
    }
  }
  reset(width, count);
  return count;
}

float* PageContainer::appendSeries(std::size_t count) {
  const std::size_t w = static_cast<std::size_t>(width_);
  reserveFloats((count_ + count) * w);
  count_ += count;
  return data() + (count_ - count) * w;
}

void PageContainer::append(const float* values) {
  const std::size_t w = static_cast<std::size_t>(width_);
  reserveFloats((count_ + 1) * w);
  std::copy_n(values, w, data() + count_ * w);
  ++count_;
}

void PageContainer::keepOnly(const std::vector<bool>& keep) {
  assert(keep.size() == count_);
  const std::size_t w = static_cast<std::size_t>(width_);
  std::size_t out = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (!keep[i]) continue;
    if (out != i) std::copy_n(data() + i * w, w, data() + out * w);
    ++out;
  }
  count_ = out;
}

void releasePage(PageContainer& page) {
  if (page.capacity_ >= kMinSpareFloats) {
    SpareBlock& spare = spareBlock();
    const std::lock_guard<std::mutex> lock(spare.mutex);
    if (page.capacity_ > spare.capacity) {
      spare.values = std::move(page.values_);
      spare.capacity = page.capacity_;
    }
  }
  page.borrowed_ = nullptr;
  page.values_.reset();
  page.capacity_ = 0;
  page.count_ = 0;
  page.width_ = 0;
}

}  // namespace vintrel
