#include "store/page_parser.h"

#include "store/parallel.h"

namespace vintrel {

namespace {

struct PartCount {
  std::int64_t seriesLines = 0;
  std::int64_t lines = 0;
};

PartCount countPart(const char* first, const char* last) {
  PartCount c;
  const char* p = first;
  Line line;
  while (nextLine(p, last, line)) {
    ++c.lines;
    if (isSeriesLine(line)) ++c.seriesLines;
  }
  return c;
}

std::vector<PartCount> countParts(const std::vector<const char*>& bounds) {
  const std::int64_t parts = static_cast<std::int64_t>(bounds.size()) - 1;
  std::vector<PartCount> counts(static_cast<std::size_t>(parts));
#pragma omp parallel for schedule(dynamic, 1) if (parts > 1)
  for (std::int64_t i = 0; i < parts; ++i) {
    counts[static_cast<std::size_t>(i)] = countPart(bounds[static_cast<std::size_t>(i)], bounds[static_cast<std::size_t>(i) + 1]);
  }
  return counts;
}

// The first fault of one part, with its line number in the file.
struct PartFault {
  LineFault fault;
  std::int64_t lineNo = 0;
};

// Parses the series lines of [first, last), numbering lines from firstLineNo,
// into out; stops at `limit` series. Returns the fault of the first bad line.
PartFault parsePart(const char* first, const char* last, std::int64_t firstLineNo, std::int64_t width,
                    std::int64_t limit, float* out) {
  const char* p = first;
  Line line;
  std::int64_t lineNo = firstLineNo - 1;
  std::int64_t done = 0;
  while (done < limit && nextLine(p, last, line)) {
    ++lineNo;
    if (!isSeriesLine(line)) continue;
    const LineFault fault = parseSeriesLine(line, width, out + done * width);
    if (fault.kind != LineFault::kNone) return {fault, lineNo};
    ++done;
  }
  return {};
}

}  // namespace

std::int64_t countSeriesLines(const char* first, const char* last) {
  const auto bounds = splitAtLines(first, last, textParts(static_cast<std::size_t>(last - first)));
  std::int64_t total = 0;
  for (const PartCount& c : countParts(bounds)) total += c.seriesLines;
  return total;
}

void parsePageText(const char* first, const char* last, const std::string& fileName, std::int64_t width,
                   std::int64_t count, float* out, const DatabaseWidth& origin) {
  const auto bounds = splitAtLines(first, last, textParts(static_cast<std::size_t>(last - first)));
  const std::int64_t parts = static_cast<std::int64_t>(bounds.size()) - 1;
  std::vector<std::int64_t> seriesBefore(static_cast<std::size_t>(parts) + 1, 0);
  std::vector<std::int64_t> linesBefore(static_cast<std::size_t>(parts) + 1, 0);
  if (parts > 1) {
    const auto counts = countParts(bounds);
    for (std::size_t i = 0; i < counts.size(); ++i) {
      seriesBefore[i + 1] = seriesBefore[i] + counts[i].seriesLines;
      linesBefore[i + 1] = linesBefore[i] + counts[i].lines;
    }
  }
  std::vector<PartFault> faults(static_cast<std::size_t>(parts));
#pragma omp parallel for schedule(dynamic, 1) if (parts > 1)
  for (std::int64_t i = 0; i < parts; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const std::int64_t start = std::min(seriesBefore[u], count);
    const std::int64_t limit = parts > 1 ? std::min(seriesBefore[u + 1], count) - start : count;
    faults[u] = parsePart(bounds[u], bounds[u + 1], linesBefore[u] + 1, width, limit, out + start * width);
  }
  for (const PartFault& f : faults) {
    if (f.fault.kind != LineFault::kNone) throwLineFault(f.fault, fileName, f.lineNo, width, origin);
  }
}

}  // namespace vintrel
