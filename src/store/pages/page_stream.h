// Reading a page file a part at a time, never its whole text at once.
//
// The file is cut into byte ranges that the threads take in turn. Each range
// is read, a piece at a time, into a small buffer of the thread that took it
// (kept from page to page), so its text stays in that core's cache while it
// is looked at. A first sweep counts the lines of every part, which gives each
// part its first series' slot and first line number. When the page's width
// and room for its series are known, a part is parsed from the buffer as
// soon as the parts before it are counted, so it is read once; a second
// sweep reads the other parts again and parses them into their slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_text.h"
#include "kernels/series_lines.h"
#include "pages/database_width.h"
#include "pages/parsed_series.h"

namespace vintrel {

// Bytes of a thread's read buffer; a line longer than that grows it.
inline constexpr std::size_t kReadBufferBytes = std::size_t{256} << 10;

// One part of a page file: whole lines, the first starting after the first
// line feed of its range (the first part at the file's start), the last
// ending at the first line feed at or after the range's end.
struct FilePart {
  std::int64_t begin = 0;  // bytes [begin, end) of the file
  std::int64_t end = 0;
  std::int64_t lines = 0;         // lines of the part
  std::int64_t seriesLines = 0;   // series lines of the part
  std::int64_t linesBefore = 0;   // lines of the parts before it
  std::int64_t seriesBefore = 0;  // series lines of the parts before it
  bool parsed = false;            // by the first sweep (ParseOnTheWay)
  LineFault fault;                // then its first bad line: the fault,
  std::int64_t faultLine = 0;     // its line number
  std::string faultToken;         // and the token the fault names
};

// What the first sweep found in a page file: its parts, in file order, none
// empty, together the whole file.
struct FileParts {
  std::vector<FilePart> parts;
  std::int64_t lines = 0;
  std::int64_t seriesLines = 0;
  std::int64_t firstSeriesLine = 0;    // line number (from 1) of the first series line; 0 when none
  std::int64_t firstSeriesValues = 0;  // its number of values
  std::uint64_t load = 0;              // which sweep counted them, for the read buffers
};

// The first sweep over the open page file `f`, named `path` in messages:
// cuts it for the current thread count (textParts) and counts the lines of
// each part. Throws VintrelError "cannot read page file \"<path>\": <reason>"
// when a read fails, and "changed during the run" when a read comes back
// short or the file's size or modification time are no longer those it was
// opened with (checkReadInFull, checkUnchangedSinceOpen).
FileParts countFileParts(const OpenedFile& f, const std::string& path);

// Where the first sweep may parse on the way: into `out` (and `starts`, as
// parseFileParts does), series lines of `width` values, as long as they are
// among the first `room` series lines of the file; each part's series are
// then told to `sink`, when set.
struct ParseOnTheWay {
  std::int64_t width = 0;
  std::int64_t room = 0;
  float* out = nullptr;
  std::uint64_t* starts = nullptr;
  ParsedSeriesSink* sink = nullptr;
};

// countFileParts that also parses each part whose series lines fall within
// `parse.room`, from its thread's buffer, when the parts before it are
// counted by the time it is (or shortly after), so that such a part is read
// once; it is marked FilePart::parsed.
// REQUIRES: parse.out (and parse.starts) hold parse.room series.
FileParts countFileParts(const OpenedFile& f, const std::string& path, const ParseOnTheWay* parse);

// The second sweep: parses the series lines of `counted`, from
// countFileParts of `f`, into `out`, `width` floats each, in line order
// (but the parts parsed on the way, whose faults it reports in turn);
// with `starts`, starts[i] is the byte offset in the file of series line i;
// with `sink`, each part's series are told to it once parsed.
// REQUIRES: `out` (and `starts`) hold counted.seriesLines series. Throws as countFileParts
// does when a read fails or the file changed, also when a part no longer
// holds the lines counted in it; then the first fault of the file
// (throwLineFault, `origin` saying where the width comes from).
void parseFileParts(const OpenedFile& f, const std::string& path, const FileParts& counted, std::int64_t width,
                    float* out, const DatabaseWidth& origin, std::uint64_t* starts = nullptr,
                    ParsedSeriesSink* sink = nullptr);

// The number of values and the bytes (with its line feed) of the first
// series line of `f` when it ends within the file's first 64 KiB; false when
// none does or the read fails (the sweeps report that).
bool firstSeriesLineOf(const OpenedFile& f, std::int64_t& values, std::int64_t& bytes);

// For tests: while it lives, the read buffers hold `bufferBytes` bytes
// (at least 1) and a page file is cut into `ranges` byte ranges (0: as the
// sweeps choose). REQUIRES: no page is read meanwhile.
class PageStreamScope {
 public:
  explicit PageStreamScope(std::size_t bufferBytes, std::size_t ranges = 0);
  ~PageStreamScope();
  PageStreamScope(const PageStreamScope&) = delete;
  PageStreamScope& operator=(const PageStreamScope&) = delete;
};

}  // namespace vintrel
