// The samples of chosen stretches of a recording, in one reading through.
#pragma once

#include <cstdint>
#include <vector>

#include "recording/recording_reader.h"

namespace vintrel {

// A stretch of samples [begin, end) of a recording.
struct SampleSpan {
  std::int64_t begin = 0;
  std::int64_t end = 0;
};

// Reads `place`'s recording from its start up to the end of the last span
// and returns the samples of every span, one after the other in the order
// given (NaN for a missing value; a span past the recording's end gets NaN
// for the samples it lacks). REQUIRES: spans ascending by begin, each begin
// <= end. Throws what RecordingReader::read throws.
std::vector<double> readSpans(const RecordingPlace& place, const std::vector<SampleSpan>& spans);

}  // namespace vintrel
