#include "threshold/sample_reader.h"

#include "store/error.h"
#include "store/file_text.h"
#include "store/page_reader.h"
#include "store/progress.h"
#include "store/stopwatch.h"

namespace vintrel {

void extractSeriesFromPage(const char* folder, std::int64_t k, const std::vector<GlobalIndex>& wanted,
                           SampleScan& scan, PageContainer& sampleDB) {
  const std::string fileName = pageFileName(folder, k);
  FileText text;
  try {
    text = readWholeFile(fileName, "page file");
  } catch (const VintrelError& e) {
    if (std::string_view(e.what()).starts_with("cannot open")) rethrowWithFolderHint(folder, e.what(), e.status());
    throw;
  }
  progressBytesRead(text.size);
  extractSeriesFromText(fileName, text.view(), wanted, scan, sampleDB);
}

void extractSeriesFromText(const std::string& fileName, std::string_view text, const std::vector<GlobalIndex>& wanted,
                           SampleScan& scan, PageContainer& sampleDB) {
  const char* p = text.data();
  const char* const last = p + text.size();
  Line line;
  std::int64_t lineNo = 0;
  while (nextLine(p, last, line)) {
    ++lineNo;
    if (!isSeriesLine(line)) continue;
    DatabaseWidth& db = scan.dbWidth;
    if (db.width == -1) {
      db.width = countValues(line);
      db.file = fileName;
      db.line = lineNo;
      if (scan.widthKnown) scan.widthKnown(db.width);
    }
    if (sampleDB.empty() && sampleDB.width() != db.width) sampleDB.reset(db.width);
    const bool want = scan.position < wanted.size() && wanted[scan.position] == scan.linecounter;
    if (want) {
      float* out = sampleDB.appendSeries();
      const LineFault fault = parseSeriesLine(line, db.width, out);
      if (fault.kind != LineFault::kNone) throwLineFault(fault, fileName, lineNo, db.width, db);
      ++scan.position;
    } else {
      const std::int64_t found = countValues(line);
      if (found != db.width) {
        LineFault fault;
        fault.kind = LineFault::kWrongCount;
        fault.found = found;
        throwLineFault(fault, fileName, lineNo, db.width, db);
      }
    }
    ++scan.linecounter;
  }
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
