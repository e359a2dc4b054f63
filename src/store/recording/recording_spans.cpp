#include "recording/recording_spans.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace vintrel {

std::vector<double> readSpans(const RecordingPlace& place, const std::vector<SampleSpan>& spans) {
  std::size_t total = 0;
  std::int64_t last = 0;
  for (const SampleSpan& s : spans) {
    total += static_cast<std::size_t>(s.end - s.begin);
    last = std::max(last, s.end);
  }
  std::vector<double> out(total, std::numeric_limits<double>::quiet_NaN());
  if (spans.empty()) return out;
  RecordingReader reader(place);
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<double> chunk;
  std::int64_t at = 0;    // the sample chunk[0] is
  std::size_t first = 0;  // the first span not yet wholly read
  std::vector<std::size_t> outAt(spans.size());
  for (std::size_t s = 1; s < spans.size(); ++s)
    outAt[s] = outAt[s - 1] + static_cast<std::size_t>(spans[s - 1].end - spans[s - 1].begin);
  while (at < last && first < spans.size()) {
    // Samples before the next span's start are passed over unread where the
    // format allows it.
    if (spans[first].begin > at) {
      const auto gap = static_cast<std::size_t>(spans[first].begin - at);
      const std::size_t passed = reader.skip(gap);
      at += static_cast<std::int64_t>(passed);
      if (passed < gap) break;
    }
    chunk.clear();
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kChunk), last - at));
    const std::size_t got = reader.read(chunk, want);
    const std::int64_t end = at + static_cast<std::int64_t>(got);
    for (std::size_t s = first; s < spans.size() && spans[s].begin < end; ++s) {
      const std::int64_t from = std::max(spans[s].begin, at);
      const std::int64_t to = std::min(spans[s].end, end);
      for (std::int64_t x = from; x < to; ++x)
        out[outAt[s] + static_cast<std::size_t>(x - spans[s].begin)] = chunk[static_cast<std::size_t>(x - at)];
    }
    at = end;
    while (first < spans.size() && spans[first].end <= at) ++first;
    if (got < want) break;
  }
  return out;
}

}  // namespace vintrel
