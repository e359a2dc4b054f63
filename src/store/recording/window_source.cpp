/*
 * Slides windows over a recording through one buffer of samples, which next() moves forward block
 * by block. Each call drops what lies before its first window, reads up to the end of its last,
 * carries running sums from window to window, and writes the windows without missing values to the
 * page. Buffer positions are relative to bufferStart_, window indices to the whole recording. The
 * samples, means and deviations behind a block stay in the source until the next call.
 */
#include "recording/window_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>

#include "base/error.h"

namespace vintrel {

namespace {

// Samples a block holds at most, however large the step.
constexpr std::int64_t kMaxBlockSamples = std::int64_t{1} << 22;

}  // namespace

WindowSource::WindowSource(RecordingReader& reader, const WindowShape& shape, std::size_t windowsPerBlock)
    : reader_(reader), shape_(shape) {
  // The smaller of two limits wins: values in the page and samples in the buffer. For L = 256 the
  // first gives 32768 windows; a step of 1024 allows only 4194304 / 1024 = 4096 by the second, so
  // the block holds 4096.
  std::size_t per = windowsPerBlock != 0
                        ? windowsPerBlock
                        : std::max<std::size_t>(1, kBlockFloats / static_cast<std::size_t>(shape.length));
  const auto bySamples = static_cast<std::size_t>(std::max<std::int64_t>(1, kMaxBlockSamples / shape.step));
  perBlock_ = std::min(per, bySamples);
}

void WindowSource::onlyWindows(GlobalIndex first, GlobalIndex last) {
  firstWindow_ = first;
  nextWindow_ = first;
  lastWindow_ = last;
}

void WindowSource::fill(std::int64_t from, std::int64_t until) {
  // Drop what lies before `from`, passing over it when it is not read yet.
  if (from > bufferStart_) {
    const std::int64_t drop = std::min<std::int64_t>(from - bufferStart_, static_cast<std::int64_t>(buffer_.size()));
    buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
    bufferStart_ += drop;
    // The buffer is empty here, as the next window starts past all that was read. With L = 4, S =
    // 10 and blocks of two windows, block 0 ends at sample 14 and block 1 starts at 20, so 6
    // samples are skipped.
    if (bufferStart_ < from && !ended_) {
      const auto want = static_cast<std::size_t>(from - bufferStart_);
      const std::size_t got = reader_.skip(want);
      if (got < want) ended_ = true;
      bufferStart_ += static_cast<std::int64_t>(got);
    }
  }
  const std::int64_t have = bufferStart_ + static_cast<std::int64_t>(buffer_.size());
  if (until > have && !ended_) {
    const auto want = static_cast<std::size_t>(until - have);
    if (reader_.read(buffer_, want) < want) ended_ = true;
  }
}

namespace {

// A recording too short for even one window is bad input, not a search with
// nothing to find.
[[noreturn]] void throwWindowTooLong(std::int64_t length, std::int64_t samples) {
  throw VintrelError("window " + std::to_string(length) + " is longer than the recording (" + std::to_string(samples) +
                     (samples == 1 ? " sample)" : " samples)"));
}

}  // namespace

std::string secondsText(std::int64_t sample, double rate) {
  // Takes the fewest decimals, up to 9, whose unit is no longer than one sample: a rate of 360
  // needs 3, since 100 < 360 <= 1000.
  int decimals = 0;
  while (decimals < 9 && std::pow(10.0, decimals) < rate) ++decimals;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(sample) / rate);
  return text;
}

GlobalIndex recordingWindows(const WindowMode& mode, std::vector<RecordingMark>* marks, std::int64_t every) {
  RecordingReader reader(mode.place);
  std::int64_t samples = 0;
  for (;;) {
    const auto got = static_cast<std::int64_t>(reader.skip(static_cast<std::size_t>(every)));
    samples += got;
    // A short skip means the end of the recording, so marks follow full strides only: 40000
    // samples at a stride of 16384 give marks after 16384 and 32768 at most.
    if (got < every) break;
    RecordingMark m;
    if (marks != nullptr && reader.mark(m)) marks->push_back(m);
  }
  if (samples < mode.shape.length) throwWindowTooLong(mode.shape.length, samples);
  return windowCount(samples, mode.shape);
}

void WindowSource::throwTooLargeForZnorm(std::int64_t at, std::int64_t L) const {
  std::size_t largest = static_cast<std::size_t>(at);
  // The window holds no NaN here, because next() passes over windows with missing values before it
  // checks for overflow; a NaN would make these comparisons false.
  for (std::int64_t j = 0; j < L; ++j) {
    const auto k = static_cast<std::size_t>(at + j);
    if (std::fabs(buffer_[k]) > std::fabs(buffer_[largest])) largest = k;
  }
  const std::int64_t sample = bufferStart_ + static_cast<std::int64_t>(largest);
  std::ostringstream text;
  text << buffer_[largest];
  const std::string file = reader_.fileOfSample(sample);
  throw VintrelError((file.empty() ? std::string() : quoteForMessage(file, 200) + ": ") + "sample " +
                     std::to_string(sample) + " of the recording, " + text.str() +
                     ", is too large for --znorm 1: the squares of a window's values must add up to less than "
                     "1.8e308");
}

bool WindowSource::next(PageContainer& page, std::vector<GlobalIndex>& ids) {
  releasePage(page);
  ids.clear();
  // Until a block is complete samples() must return nothing, also when this call returns false or
  // throws, because fill() changes the buffer under the old pointers.
  blockBase_ = -1;
  const std::int64_t L = shape_.length;
  const std::int64_t S = shape_.step;
  const std::int64_t first = nextWindow_;
  const std::int64_t firstStart = first * S;
  if (lastWindow_ != kNoIndex && first >= lastWindow_) {
    // The samples up to the next share's first window are this share's to read.
    if (lastWindow_ > firstWindow_) fill(bufferStart_, lastWindow_ * S);
    page.reset(L, 0);
    return false;
  }
  // The windows up to the end of the block `first` lies in, and of the share.
  const auto perBlock = static_cast<std::int64_t>(perBlock_);
  // Blocks keep the borders they have without shares. With 100 windows a block, a share [250, 270)
  // starts in block 2, which leaves 300 - 250 = 50 windows, cut to 20 by the share's end.
  std::int64_t wanted = (blockOf(first) + 1) * perBlock - first;
  if (lastWindow_ != kNoIndex) wanted = std::min<std::int64_t>(wanted, lastWindow_ - first);
  fill(firstStart, (first + wanted - 1) * S + L);
  const std::int64_t have = bufferStart_ + static_cast<std::int64_t>(buffer_.size());
  if (first == 0 && lastWindow_ == kNoIndex && have < L) throwWindowTooLong(L, have);
  // Either the recording ended while skipping to the first window, or too few samples remain to
  // fill it.
  if (bufferStart_ < firstStart || have < firstStart + L) {
    page.reset(L, 0);
    return false;
  }
  // Only whole windows count: 9 samples from firstStart with L = 4 and S = 2 give (9 - 4) / 2 + 1
  // = 3 windows, at offsets 0, 2 and 4.
  const std::int64_t count = std::min<std::int64_t>(wanted, (have - firstStart - L) / S + 1);

  // Missing values, counted before each buffer position.
  missingBefore_.assign(buffer_.size() + 1, 0);
  for (std::size_t k = 0; k < buffer_.size(); ++k)
    missingBefore_[k + 1] = missingBefore_[k] + (std::isnan(buffer_[k]) ? 1 : 0);

  // Means and deviations, the sums carried from window to window.
  means_.assign(static_cast<std::size_t>(count), 0);
  deviations_.assign(static_cast<std::size_t>(count), 0);
  std::vector<std::size_t> valid;
  valid.reserve(static_cast<std::size_t>(count));
  WindowSums sums;
  const std::int64_t base = firstStart - bufferStart_;  // buffer position of the first window
  for (std::int64_t w = 0; w < count; ++w) {
    const std::int64_t at = base + w * S;
    // Overlapping windows differ by S values at each end, so only those leave and enter; without
    // overlap the sums are rebuilt below.
    if (w > 0 && S < L) {
      for (std::int64_t j = 0; j < S; ++j) {
        sums.leave(buffer_[static_cast<std::size_t>(at - S + j)]);
        sums.enter(buffer_[static_cast<std::size_t>(at + L - S + j)]);
      }
    }
    if (w == 0 || S >= L || sums.restartWanted()) {
      sums.clear();
      for (std::int64_t j = 0; j < L; ++j) sums.enter(buffer_[static_cast<std::size_t>(at + j)]);
    }
    const auto u = static_cast<std::size_t>(w);
    // Two prefix counts tell whether the window holds a NaN. This comes after the sums are
    // updated, since the next window slides on from them even when this one is left out.
    if (missingBefore_[static_cast<std::size_t>(at + L)] != missingBefore_[static_cast<std::size_t>(at)]) {
      ++skipped_;
      continue;
    }
    // An overflow left by an earlier window has been cleared by the restart above, so one found
    // here comes from this window's own values.
    if (shape_.znorm && sums.overflowed()) throwTooLargeForZnorm(at, L);
    means_[u] = sums.mean(L);
    deviations_[u] = sums.deviation(L);
    valid.push_back(u);
  }

  // Unnormalised values are cast to float as they are, and a cast from beyond the float range is
  // undefined in C++, so they are checked before any is written.
  if (!shape_.znorm) {
    constexpr double kFloatMax = std::numeric_limits<float>::max();
    for (const std::size_t u : valid) {
      const std::int64_t at = base + static_cast<std::int64_t>(u) * S;
      for (std::int64_t j = 0; j < L; ++j) {
        const double x = buffer_[static_cast<std::size_t>(at + j)];
        if (std::fabs(x) > kFloatMax) {
          std::ostringstream text;
          text << x;
          throw VintrelError("sample " + std::to_string(bufferStart_ + at + j) + " of the recording, " + text.str() +
                             ", lies outside the range of a 32-bit float, in which --znorm 0 compares values");
        }
      }
    }
  }

  page.reset(L, valid.size());
  float* out = page.appendSeries(valid.size());
  // Each iteration writes only its own row of L floats and reads shared data that stays unchanged,
  // so rows can be filled in parallel.
  const auto n = static_cast<std::int64_t>(valid.size());
  const bool znorm = shape_.znorm;
#pragma omp parallel for schedule(static) if (n * L > (std::int64_t{1} << 16))
  for (std::int64_t v = 0; v < n; ++v) {
    const std::size_t u = valid[static_cast<std::size_t>(v)];
    const double* x = buffer_.data() + base + static_cast<std::int64_t>(u) * S;
    float* z = out + v * L;
    if (!znorm) {
      for (std::int64_t j = 0; j < L; ++j) z[j] = static_cast<float>(x[j]);
    } else if (isFlat(means_[u], deviations_[u])) {
      std::fill(z, z + L, 0.0f);
    } else {
      // A deviation of 0 counts as flat, so this division never sees it.
      const double mean = means_[u];
      const double scale = 1.0 / deviations_[u];
      for (std::int64_t j = 0; j < L; ++j) z[j] = static_cast<float>((x[j] - mean) * scale);
    }
  }
  ids.resize(valid.size());
  for (std::size_t v = 0; v < valid.size(); ++v) ids[v] = first + static_cast<GlobalIndex>(valid[v]);
  // Advances by the windows examined, not by those kept, or skipped ones would be made again: from
  // first = 100 with windows 0 and 2 of 3 valid, ids are 100 and 102 and the next block starts at
  // 103.
  nextWindow_ = first + count;
  blockFirst_ = first;
  blockBase_ = base;
  return true;
}

BlockSamples WindowSource::samples() const {
  BlockSamples out;
  if (blockBase_ < 0) return out;
  out.values = buffer_.data() + blockBase_;
  out.count = static_cast<std::int64_t>(buffer_.size()) - blockBase_;
  out.first = blockFirst_;
  out.means = means_.data();
  out.deviations = deviations_.data();
  return out;
}

}  // namespace vintrel
