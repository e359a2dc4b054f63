// PageContainer: an ordered set of owned series of equal length.
//
// A loaded page holds its series in file order; the same type holds every
// other set of owned series (candidate memory, discords, samples). The values
// live in one contiguous block, `width` floats per series, so a page costs one
// allocation however many series it holds. A page of an array in memory
// may instead borrow its values (borrow); the first change copies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/large_block.h"

namespace vintrel {

class PageContainer {
 public:
  PageContainer() = default;

  // Number of series held.
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Values per series; 0 while the container is empty and has no width yet.
  std::int64_t width() const { return width_; }

  // Series i: `width()` floats. Requires i < size(). The pointer stays valid
  // until the container is changed.
  const float* series(std::size_t i) const { return data() + i * static_cast<std::size_t>(width_); }
  // The non-const form first copies borrowed values into a block of its own.
  float* series(std::size_t i) {
    own();
    return values_.get() + i * static_cast<std::size_t>(width_);
  }

  // Sets the width of an empty container and makes room for `count` series
  // without adding any.
  void reset(std::int64_t width, std::size_t count = 0);
  // reset for a guessed count: makes room for `count` series, or takes the
  // kept block (releasePage) when it holds `atLeast` of them but not `count`,
  // so that a guess a little above the page before does not cost a fresh
  // block. Returns the series there is room for, at least `atLeast`.
  // REQUIRES: atLeast <= count.
  std::size_t resetForGuess(std::int64_t width, std::size_t count, std::size_t atLeast);
  // Appends `count` series and returns a pointer to the first of them; their
  // values are left for the caller to write (they are not initialised).
  // Requires the width to be set (reset) unless count is 0.
  float* appendSeries(std::size_t count = 1);
  // Keeps the first `count` series and drops the rest. REQUIRES: count <= size().
  void truncate(std::size_t count) { count_ = count; }
  // Appends a copy of `width()` values.
  void append(const float* values);
  // Keeps only the series whose flag in `keep` is true, in order.
  void keepOnly(const std::vector<bool>& keep);
  // Holds the `count` series of `width` values at `values` without copying
  // them; emptied first (releasePage). `values` stays owned by the caller and
  // must outlive the container's use of it, or its next reset or release.
  // Any change (append, keepOnly, non-const series) copies them first.
  // REQUIRES: width >= 1 when count > 0.
  void borrow(const float* values, std::size_t count, std::int64_t width);
  // Whether the values are borrowed.
  bool borrowed() const { return borrowed_ != nullptr; }

  // Bytes held by the values (of the series, when borrowed).
  std::size_t bytes() const {
    return borrowed_ != nullptr ? count_ * static_cast<std::size_t>(width_) * sizeof(float) : capacity_ * sizeof(float);
  }

  friend void releasePage(PageContainer& page);

 private:
  // Makes room for `floats` values in all, keeping the ones held.
  void reserveFloats(std::size_t floats);
  // Copies borrowed values into a block of the container's own.
  void own() {
    if (borrowed_ != nullptr) ownBorrowed();
  }
  void ownBorrowed();
  float* data() {
    own();
    return values_.get();
  }
  const float* data() const { return borrowed_ != nullptr ? borrowed_ : values_.get(); }

  // Values of all series; the first count_ * width_ are in use. Not a vector:
  // a page is written once by the parser, so zero-filling it first would only
  // cost time.
  LargeBlock<float> values_;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
  std::int64_t width_ = 0;
  const float* borrowed_ = nullptr;  // the values when borrowed, else null
};

// Frees every series of `page` and leaves it empty, with no width. A large
// block of values is kept for the next page that reset() makes room for.
void releasePage(PageContainer& page);

}  // namespace vintrel
