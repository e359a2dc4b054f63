#include "threshold/sample_reader.h"

#include <algorithm>
#include <cstdint>

#include "store/error.h"
#include "store/file_text.h"
#include "store/page_reader.h"
#include "store/parallel.h"
#include "store/progress.h"
#include "store/stopwatch.h"

namespace vintrel {

void extractSeriesFromPage(const char* folder, std::int64_t k, const std::vector<GlobalIndex>& wanted,
                           SampleScan& scan, PageContainer& sampleDB) {
  const std::string fileName = pageFileName(folder, k);
  const FileText& text = readPageOf(folder, fileName);
  extractSeriesFromText(fileName, text.view(), wanted, scan, sampleDB);
}

namespace {

// The first fault of one part of a text, with its line number in the file.
struct PartFault {
  LineFault fault;
  std::int64_t lineNo = 0;
};

struct PartCount {
  std::int64_t seriesLines = 0;
  std::int64_t lines = 0;
};

PartCount countPart(const char* first, const char* last) {
  PartCount c;
  Line line;
  while (nextLine(first, last, line)) {
    ++c.lines;
    if (isSeriesLine(line)) ++c.seriesLines;
  }
  return c;
}

// Scans the series lines of [first, last): the first gets global index
// `index`, and wanted[next], wanted[next+1], ... (ascending) are parsed into
// out, `width` floats each. Every other series line is only checked for its
// number of values. Returns the fault of the first bad line, if any.
PartFault scanPart(const char* first, const char* last, std::int64_t lineNo, GlobalIndex index,
                   const std::vector<GlobalIndex>& wanted, std::size_t next, std::size_t end, std::int64_t width,
                   float* out) {
  Line line;
  --lineNo;
  while (nextLine(first, last, line)) {
    ++lineNo;
    if (!isSeriesLine(line)) continue;
    if (next < end && wanted[next] == index) {
      const LineFault fault = parseSeriesLine(line, width, out);
      if (fault.kind != LineFault::kNone) return {fault, lineNo};
      out += width;
      ++next;
    } else {
      const std::int64_t found = countValues(line);
      if (found != width) {
        PartFault f;
        f.fault.kind = LineFault::kWrongCount;
        f.fault.found = found;
        f.lineNo = lineNo;
        return f;
      }
    }
    ++index;
  }
  return {};
}

}  // namespace

void extractSeriesFromText(const std::string& fileName, std::string_view text, const std::vector<GlobalIndex>& wanted,
                           SampleScan& scan, PageContainer& sampleDB) {
  const char* const begin = text.data();
  const char* const last = begin + text.size();
  DatabaseWidth& db = scan.dbWidth;
  if (db.width == -1) {
    // The first series line of the database sets the width.
    const char* p = begin;
    Line line;
    std::int64_t lineNo = 0;
    while (nextLine(p, last, line)) {
      ++lineNo;
      if (!isSeriesLine(line)) continue;
      db.width = countValues(line);
      db.file = fileName;
      db.line = lineNo;
      if (scan.widthKnown) scan.widthKnown(db.width);
      break;
    }
    if (db.width == -1) return;  // no series line on this page
  }
  if (sampleDB.empty() && sampleDB.width() != db.width) sampleDB.reset(db.width);

  // The page is split at line ends among the threads. A first count gives
  // each part the global index and line number it starts at and the wanted
  // indices that fall in it; then the parts are scanned at the same time, each
  // writing its wanted series into its own slots of sampleDB.
  const auto bounds = splitAtLines(begin, last, textParts(text.size()));
  const std::size_t parts = bounds.size() - 1;
  std::vector<PartCount> counts(parts);
#pragma omp parallel for schedule(dynamic, 1) if (parts > 1)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(parts); ++i) {
    const auto u = static_cast<std::size_t>(i);
    counts[u] = countPart(bounds[u], bounds[u + 1]);
  }
  std::vector<GlobalIndex> firstIndex(parts + 1);
  std::vector<std::int64_t> firstLine(parts + 1);
  std::vector<std::size_t> firstWanted(parts + 1);
  firstIndex[0] = scan.linecounter;
  firstLine[0] = 1;
  firstWanted[0] = scan.position;
  for (std::size_t u = 0; u < parts; ++u) {
    firstIndex[u + 1] = firstIndex[u] + counts[u].seriesLines;
    firstLine[u + 1] = firstLine[u] + counts[u].lines;
    firstWanted[u + 1] = static_cast<std::size_t>(
        std::lower_bound(wanted.begin() + static_cast<std::ptrdiff_t>(firstWanted[u]), wanted.end(),
                         firstIndex[u + 1]) -
        wanted.begin());
  }
  const std::size_t found = firstWanted[parts] - scan.position;
  float* out = found > 0 ? sampleDB.appendSeries(found) : nullptr;
  std::vector<PartFault> faults(parts);
#pragma omp parallel for schedule(dynamic, 1) if (parts > 1)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(parts); ++i) {
    const auto u = static_cast<std::size_t>(i);
    float* partOut = out == nullptr ? nullptr : out + (firstWanted[u] - scan.position) * static_cast<std::size_t>(db.width);
    faults[u] = scanPart(bounds[u], bounds[u + 1], firstLine[u], firstIndex[u], wanted, firstWanted[u],
                         firstWanted[u + 1], db.width, partOut);
  }
  for (const PartFault& f : faults) {
    if (f.fault.kind != LineFault::kNone) throwLineFault(f.fault, fileName, f.lineNo, db.width, db);
  }
  scan.position = firstWanted[parts];
  scan.linecounter = firstIndex[parts];
}

GlobalIndex buildSampleFromPages(const char* folder, std::int64_t numPages, const std::vector<GlobalIndex>& wanted,
                                 SampleScan& scan, PageContainer& sampleDB, std::ostream& console) {
  const Stopwatch clock;
  console << "In build sample...." << std::endl;
  ProgressPass progress("Sample", folder, numPages);
  for (std::int64_t k = 0; k < numPages; ++k) {
    progress.page(k);
    console << "---Extracting samples from page#" << k + 1 << " of " << numPages << std::endl;
    extractSeriesFromPage(folder, k, wanted, scan, sampleDB);
    progress.show();
  }
  progress.finish();
  console << "sample DB.size=" << sampleDB.size() << std::endl;
  console << "Time to build sample: " << clock.seconds() << std::endl;
  return scan.linecounter;
}

}  // namespace vintrel
