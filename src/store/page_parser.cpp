/*
 * Turns page text into rows of floats in two steps. splitText cuts the text at line ends and
 * counts lines and series in each part, then parsePageText uses the running totals to give each
 * part its own output slots and starting line number. Parts therefore run in parallel without
 * locks, and faults are collected and thrown only after the parallel loop.
 */
#include "store/page_parser.h"

#include <algorithm>

#include "store/parallel.h"

namespace vintrel {

namespace {

// Parses the series lines of [first, last), numbering lines from firstLineNo,
// into out; stops at `limit` series. Returns the fault of the first bad line.
PartFault parsePart(const char* first, const char* last, std::int64_t firstLineNo, std::int64_t width,
                    std::int64_t limit, float* out) {
  Line line;
  // Starts one below because the loop increments before use. Lines that hold no series still
  // advance this number but not done, so faults name the real file line while the output rows stay
  // dense.
  std::int64_t lineNo = firstLineNo - 1;
  std::int64_t done = 0;
  while (done < limit && nextLine(first, last, line)) {
    ++lineNo;
    if (!isSeriesLine(line)) continue;
    const LineFault fault = parseSeriesLine(line, width, out + done * width);
    // The fault is returned, not thrown, because an exception may not leave an OpenMP parallel
    // region.
    if (fault.kind != LineFault::kNone) return {fault, lineNo};
    ++done;
  }
  return {};
}

}  // namespace

TextParts splitText(const char* first, const char* last) {
  TextParts parts;
  parts.bounds = splitAtLines(first, last, textParts(static_cast<std::size_t>(last - first)));
  const std::size_t n = parts.size();
  std::vector<std::int64_t> series(n, 0);
  std::vector<std::int64_t> lines(n, 0);
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
    const auto u = static_cast<std::size_t>(i);
    const char* p = parts.bounds[u];
    Line line;
    // Counted in locals: the counts of neighbouring parts share cache lines.
    std::int64_t partLines = 0;
    std::int64_t partSeries = 0;
    while (nextLine(p, parts.bounds[u + 1], line)) {
      ++partLines;
      if (isSeriesLine(line)) ++partSeries;
    }
    lines[u] = partLines;
    series[u] = partSeries;
  }
  // Running totals with one extra entry for the grand total. Parts holding 3, 0 and 2 series give
  // 0, 3, 3, 5, so the third part writes from row 3.
  parts.seriesBefore.assign(n + 1, 0);
  parts.linesBefore.assign(n + 1, 0);
  for (std::size_t u = 0; u < n; ++u) {
    parts.seriesBefore[u + 1] = parts.seriesBefore[u] + series[u];
    parts.linesBefore[u + 1] = parts.linesBefore[u] + lines[u];
  }
  return parts;
}

std::int64_t countSeriesLines(const char* first, const char* last) { return splitText(first, last).seriesLines(); }

// Stops at the first series line. Both outputs stay untouched when it returns false.
bool firstSeriesLine(std::string_view text, std::int64_t& lineNo, std::int64_t& values) {
  const char* p = text.data();
  const char* const last = p + text.size();
  Line line;
  std::int64_t n = 0;
  while (nextLine(p, last, line)) {
    ++n;
    if (isSeriesLine(line)) {
      lineNo = n;
      values = countValues(line);
      return true;
    }
  }
  return false;
}

void throwFirstFault(const std::vector<PartFault>& faults, const std::string& fileName, std::int64_t width,
                     const DatabaseWidth& origin) {
  // Parts are in text order and each stops at its first bad line, so the first fault found here is
  // the earliest one, whichever thread finished first.
  for (const PartFault& f : faults) {
    if (f.fault.kind != LineFault::kNone) throwLineFault(f.fault, fileName, f.lineNo, width, origin);
  }
}

void parsePageText(const TextParts& parts, const std::string& fileName, std::int64_t width, std::int64_t count,
                   float* out, const DatabaseWidth& origin) {
  const std::size_t n = parts.size();
  std::vector<PartFault> faults(n);
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
    const auto u = static_cast<std::size_t>(i);
    // Both ends are capped at count, so no part writes past count rows. With totals 0, 3, 3, 5 and
    // count 4, the third part starts at row 3 with a limit of 1; a part wholly beyond count gets
    // limit 0 and reads nothing.
    const std::int64_t start = std::min(parts.seriesBefore[u], count);
    const std::int64_t limit = std::min(parts.seriesBefore[u + 1], count) - start;
    faults[u] = parsePart(parts.bounds[u], parts.bounds[u + 1], parts.linesBefore[u] + 1, width, limit,
                          out + start * width);
  }
  throwFirstFault(faults, fileName, width, origin);
}

void parsePageText(const char* first, const char* last, const std::string& fileName, std::int64_t width,
                   std::int64_t count, float* out, const DatabaseWidth& origin) {
  parsePageText(splitText(first, last), fileName, width, count, out, origin);
}

}  // namespace vintrel
