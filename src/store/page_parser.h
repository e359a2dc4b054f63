// The hot loop of page loading: series lines of a text into floats.
#pragma once

#include <cstdint>
#include <string>

#include "store/series_lines.h"

namespace vintrel {

// Number of series lines in [first, last).
std::int64_t countSeriesLines(const char* first, const char* last);

// Parses the `count` series lines of [first, last) into `out`, `width` floats
// each, in line order. Requires that the text holds exactly `count` series
// lines. Throws VintrelError naming `fileName` and the line when a value is
// malformed or a line holds another number of values than `width` (`origin`
// says where that width comes from).
void parsePageText(const char* first, const char* last, const std::string& fileName, std::int64_t width,
                   std::int64_t count, float* out, const DatabaseWidth& origin);

}  // namespace vintrel
