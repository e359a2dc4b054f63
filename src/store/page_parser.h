// The hot loop of page loading: series lines of a text into floats.
//
// A page text is split at line ends into parts that threads take in turn;
// one counting pass gives each part the global position of its first series
// line and the file line number it starts at, so parts can then be parsed at
// the same time, each into its own slots.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/series_lines.h"

namespace vintrel {

// A text split at line ends, with the counts of each part.
struct TextParts {
  std::vector<const char*> bounds;          // part i is [bounds[i], bounds[i+1])
  std::vector<std::int64_t> seriesBefore;   // series lines before part i; the last entry is the total
  std::vector<std::int64_t> linesBefore;    // lines before part i

  std::size_t size() const { return bounds.size() - 1; }
  std::int64_t seriesLines() const { return seriesBefore.back(); }
};

// Splits [first, last) into at most `parts` consecutive pieces that each end
// just after a line feed (the last one at `last`). Returns the part bounds:
// part i is [bounds[i], bounds[i+1]). Pieces are never empty.
std::vector<const char*> splitAtLines(const char* first, const char* last, std::size_t parts);

// How many parts to split a text of `bytes` into for the current thread
// count: 1 below a few MiB, where one thread is faster.
std::size_t textParts(std::size_t bytes);

// Splits [first, last) for the current thread count and counts the lines and
// series lines of every part (in parallel).
TextParts splitText(const char* first, const char* last);

// The lines of one byte range of a text, counted on their own: the range's
// first and last line feeds, and the lines that start after the first and
// end with a later one, with how many of them are series lines.
struct RangeLines {
  const char* firstFeed = nullptr;  // nullptr when the range holds no line feed
  const char* lastFeed = nullptr;
  std::int64_t lines = 0;
  std::int64_t seriesLines = 0;
};

// The RangeLines of [begin, end).
RangeLines countRangeLines(const char* begin, const char* end);

// The parts of [first, last) and their counts from the RangeLines of its
// consecutive byte ranges, in order, together the whole text: a part starts
// after each range's first line feed, and the lines that straddle ranges are
// read here. The same counts as splitText gives, with other bounds.
TextParts partsFromRanges(const char* first, const char* last, const std::vector<RangeLines>& ranges);

// Number of series lines in [first, last).
std::int64_t countSeriesLines(const char* first, const char* last);

// The first series line of `text`: its 1-based line number and its number of
// values. Returns false when there is none.
bool firstSeriesLine(std::string_view text, std::int64_t& lineNo, std::int64_t& values);

// The first fault of one part of a text, with its line number in the file.
struct PartFault {
  LineFault fault;
  std::int64_t lineNo = 0;
};

// Throws the first of `faults` that holds a fault, in part order (see
// throwLineFault); returns when none does.
void throwFirstFault(const std::vector<PartFault>& faults, const std::string& fileName, std::int64_t width,
                     const DatabaseWidth& origin);

// Parses the `count` series lines of the split text into `out`, `width`
// floats each, in line order. Requires that the text holds exactly `count`
// series lines. Throws VintrelError naming `fileName` and the line when a
// value is malformed or a line holds another number of values than `width`
// (`origin` says where that width comes from).
void parsePageText(const TextParts& parts, const std::string& fileName, std::int64_t width, std::int64_t count,
                   float* out, const DatabaseWidth& origin);
// The same over [first, last), split here.
void parsePageText(const char* first, const char* last, const std::string& fileName, std::int64_t width,
                   std::int64_t count, float* out, const DatabaseWidth& origin);

}  // namespace vintrel
