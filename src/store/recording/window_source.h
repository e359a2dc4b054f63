// The windows of a recording, made a block at a time.
//
// Window i is the L values that start at sample i * S. A block holds the
// windows whose values have been read so far, up to a block's count; the
// samples that the next block's windows still need (the last L - S of the
// block for S < L) are carried into it, so no window is ever held apart from
// its block. A window that holds a missing value is no series: it is left out
// of its block and counted. The others are z-normalised (each value minus the
// window's mean, divided by its deviation; a flat window, window_stats.h,
// becomes all zeros) or kept as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"
#include "pages/page_container.h"
#include "recording/recording_reader.h"
#include "recording/window_stats.h"

namespace vintrel {

struct WindowShape {
  std::int64_t length = 0;  // L >= 2
  std::int64_t step = 1;    // S >= 1
  bool znorm = true;
};

// The samples and statistics behind the windows of the block a
// WindowSource made last, borrowed from it until its next block: window
// `first` + u starts at values[u * S], and holds mean means[u] and
// deviation deviations[u] as the source computed them (those of windows left
// out for a missing value are meaningless). The row scans of window mode
// work on these instead of on the block's rounded values.
struct BlockSamples {
  const double* values = nullptr;
  std::int64_t count = 0;  // samples from values
  GlobalIndex first = 0;   // the window that starts at values[0]
  const double* means = nullptr;
  const double* deviations = nullptr;
};

// Values of a block's windows held at most, by default: 32 MiB of floats.
inline constexpr std::size_t kBlockFloats = std::size_t{8} << 20;

class WindowSource {
 public:
  // Reads from `reader` (borrowed). `windowsPerBlock` 0 takes kBlockFloats /
  // L windows (at least 1) per block. REQUIRES: shape.length >= 2, shape.step >= 1.
  WindowSource(RecordingReader& reader, const WindowShape& shape, std::size_t windowsPerBlock = 0);

  // Fills `page` (emptied first; width L) with the windows of the next block
  // that hold no missing value, and `ids` with their window indices,
  // ascending. Returns false, with both empty, once the recording has no
  // window left. A block may come out empty when all its windows hold a
  // missing value. Throws what the reader throws, VintrelError "window <L>
  // is longer than the recording (<n> samples)" when a source of all
  // windows finds not even one, VintrelError for a value outside the float
  // range when windows are not z-normalised, and "<file>: sample <i> of the
  // recording, <v>, is too large for --znorm 1: ..." for a window whose
  // values' squares add up past the double range when they are.
  bool next(PageContainer& page, std::vector<GlobalIndex>& ids);

  // The samples behind the block next() made last; empty before it.
  BlockSamples samples() const;

  // Makes only windows [first, last) (to the end when last is kNoIndex), in
  // the blocks that one source of all windows makes, cut at first and last:
  // the samples before first's are passed over (RecordingReader::skip), and
  // after the last block those up to last's start are read, so that every
  // sample of the recording is read by the source of some share. REQUIRES:
  // no block made yet, 0 <= first <= last or last == kNoIndex.
  void onlyWindows(GlobalIndex first, GlobalIndex last);
  // The number of the block that holds window `w`, from 0, as one source of
  // all windows numbers it.
  std::int64_t blockOf(GlobalIndex w) const { return w / static_cast<GlobalIndex>(perBlock_); }

  // Windows of the blocks made so far, the skipped ones included.
  GlobalIndex windowsMade() const { return nextWindow_ - firstWindow_; }
  // Of those, the windows left out for a missing value.
  GlobalIndex skipped() const { return skipped_; }
  // Samples read so far.
  std::int64_t samplesRead() const { return bufferStart_ + static_cast<std::int64_t>(buffer_.size()); }
  const WindowShape& shape() const { return shape_; }

 private:
  // Throws the VintrelError of a window at buffer position `at` whose
  // squares overflow, naming its largest value's sample and file.
  [[noreturn]] void throwTooLargeForZnorm(std::int64_t at, std::int64_t L) const;
  // Reads until the buffer holds `count` samples from bufferStart_, or the
  // recording ends; samples before `from` are read and dropped.
  void fill(std::int64_t from, std::int64_t until);

  RecordingReader& reader_;
  WindowShape shape_;
  std::size_t perBlock_;
  std::vector<double> buffer_;  // samples bufferStart_ .. bufferStart_ + size - 1
  std::int64_t bufferStart_ = 0;
  bool ended_ = false;  // the reader has no sample left
  GlobalIndex firstWindow_ = 0;
  GlobalIndex lastWindow_ = kNoIndex;  // past the last window to make; kNoIndex: none
  GlobalIndex nextWindow_ = 0;
  GlobalIndex skipped_ = 0;
  // Per window of the block being made: its mean, deviation and whether it
  // holds a missing value.
  std::vector<double> means_, deviations_;
  std::vector<std::int64_t> missingBefore_;  // missing samples before buffer position k
  GlobalIndex blockFirst_ = 0;               // the first window of the last block
  std::int64_t blockBase_ = -1;              // its buffer position; -1: no block
};

// A rank's windows when a run's windows are divided among ranks
// (divideWindows, recording/window_ranks.h): [first, last), last kNoIndex for the last rank, which
// reads to the end of the recording.
struct WindowShare {
  bool divided = false;  // false: one rank makes every window
  GlobalIndex first = 0;
  GlobalIndex last = kNoIndex;
  GlobalIndex total = kNoIndex;  // the recording's windows, counted when divided
};

// The window mode of a run: where the recording is, its windows and their
// exclusion zone. Off (database mode) while shape.length is 0.
struct WindowMode {
  RecordingPlace place;
  WindowShape shape{0, 1, true};
  std::int64_t exclusion = 0;  // E: windows whose starts are less than E samples apart are no neighbours
  double rate = 0;             // samples a second (--rate); 0: not known, starts in samples only
  WindowShare share;           // which windows this rank's passes make

  bool on() const { return shape.length > 0; }
  // The zone in window indices: ceil(E / S), at least 1 (a window is never
  // its own neighbour).
  GlobalIndex zone() const {
    const GlobalIndex z = (exclusion + shape.step - 1) / shape.step;
    return z < 1 ? 1 : z;
  }
  // The sample window i starts at.
  std::int64_t start(GlobalIndex i) const { return i * shape.step; }
};

// The windows of `mode`'s recording, counted by reading it through (no
// window is made; an .npy file's values are passed over unread). With
// `marks`, a text recording's mark is appended after every `every` values.
// Throws what reading the recording throws, and VintrelError "window <L> is
// longer than the recording (<n> samples)".
inline constexpr std::int64_t kMarkEvery = std::int64_t{1} << 14;
GlobalIndex recordingWindows(const WindowMode& mode, std::vector<RecordingMark>* marks = nullptr,
                             std::int64_t every = kMarkEvery);

// The time of sample `sample` at `rate` samples a second, in seconds, with
// the decimals that tell one sample from the next ("19.508" at 360 Hz).
// REQUIRES: rate > 0.
std::string secondsText(std::int64_t sample, double rate);

// The number of windows of length L at step S in a recording of `samples`
// samples.
inline GlobalIndex windowCount(std::int64_t samples, const WindowShape& shape) {
  return samples < shape.length ? 0 : (samples - shape.length) / shape.step + 1;
}

}  // namespace vintrel
