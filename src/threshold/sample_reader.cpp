/*
 * Picks the series with wanted global indices out of a database as its pages go by, from text
 * pages, .npy pages, an array in memory or windows of a recording. For pages, SampleScan carries
 * the state from one to the next: linecounter is the global index of the next series, and position
 * the first wanted entry not yet reached. Both only move forward, so wanted must ascend and pages
 * must come in order. The first page with series fixes the width if it is not known yet. The
 * window variant keeps its own place in wanted and can merge the results of several ranks.
 */
#include "threshold/sample_reader.h"

#include <algorithm>
#include <cstdint>

#include "base/error.h"
#include "base/stopwatch.h"
#include "base/wire.h"
#include "io/file_text.h"
#include "pages/npy_page.h"
#include "pages/page_pass.h"
#include "pages/page_ranks.h"
#include "pages/page_reader.h"
#include "recording/window_pass.h"

namespace vintrel {

namespace {

// extractSeriesFromPage for an .npy page: only the wanted rows are read.
std::uint64_t extractSeriesFromNpy(const char* folder, std::int64_t k, const std::string& fileName,
                                   const std::vector<GlobalIndex>& wanted, SampleScan& scan, PageContainer& sampleDB) {
  OpenedFile f;
  openWithFolderHint(folder, [&] { f = openRegularFile(fileName, "page file"); });
  const NpyPageHeader h = readNpyPageHeader(f, fileName);
  if (scan.ledger != nullptr) scan.ledger->seeFile(k, fileName, f.bytes, f.mtime);
  DatabaseWidth& db = scan.dbWidth;
  // Noted before takeNpyPageShape gets the database width to fill in, so that widthKnown is called
  // only when this page is the one that sets it.
  const bool first = db.width == -1;
  std::int64_t len = -1;
  std::int64_t width = 0;
  takeNpyPageShape(fileName, h, len, width, db);
  if (h.series > 0) {
    if (first && scan.widthKnown) scan.widthKnown(db.width);
    // The width can be set only while no series is held; a reset later would drop those already
    // extracted.
    if (sampleDB.empty() && sampleDB.width() != db.width) sampleDB.reset(db.width);
    std::vector<std::int64_t> rows;
    const GlobalIndex end = scan.linecounter + h.series;
    std::size_t next = scan.position;
    // Rows are relative to the page. With linecounter 100 and 50 series, wanted 120, 149 and 150
    // give rows 20 and 49, and 150 waits for the next page.
    for (; next < wanted.size() && wanted[next] < end; ++next) rows.push_back(wanted[next] - scan.linecounter);
    if (!rows.empty()) readNpyRows(f, fileName, h, rows, sampleDB.appendSeries(rows.size()));
    scan.position = next;
    // Advances by the full page even when none of its rows is wanted, or later global indices
    // would be off.
    scan.linecounter = end;
  }
  if (scan.ledger != nullptr) scan.ledger->seeShape(k, fileName, h.series, scan.dbWidth.width);
  return static_cast<std::uint64_t>(f.bytes);
}

// extractSeriesFromPage for page k of a database in memory: the wanted rows
// are copied.
std::uint64_t extractSeriesFromMemory(const MemoryPages& memory, std::int64_t k, const std::vector<GlobalIndex>& wanted,
                                      SampleScan& scan, PageContainer& sampleDB) {
  const std::int64_t n = memory.rowsOf(k);
  if (n > 0) {
    DatabaseWidth& db = scan.dbWidth;
    if (db.width == -1) {
      db.width = memory.width;
      if (scan.widthKnown) scan.widthKnown(db.width);
    }
    if (sampleDB.empty() && sampleDB.width() != db.width) sampleDB.reset(db.width);
    // One process reads the whole array: a global index is a row.
    const GlobalIndex end = scan.linecounter + n;
    for (; scan.position < wanted.size() && wanted[scan.position] < end; ++scan.position) {
      memory.copyRow(wanted[scan.position], sampleDB.appendSeries());
    }
    scan.linecounter = end;
  }
  return memory.bytesOf(k);
}

}  // namespace

// Returns the page's size in bytes and leaves the scan at the first series of the next page. A
// database in memory takes precedence over the folder.
std::uint64_t extractSeriesFromPage(const char* folder, std::int64_t k, const std::vector<GlobalIndex>& wanted,
                                    SampleScan& scan, PageContainer& sampleDB) {
  if (scan.memory != nullptr) return extractSeriesFromMemory(*scan.memory, k, wanted, scan, sampleDB);
  const std::string fileName = pageFileName(folder, k);
  if (isNpyPageName(fileName)) return extractSeriesFromNpy(folder, k, fileName, wanted, scan, sampleDB);
  readPageOf(folder, fileName, scan.text);
  const FileText& text = scan.text;
  if (scan.ledger != nullptr) scan.ledger->seeFile(k, fileName, text);
  // extractSeriesFromText moves linecounter past the page, so the difference is this page's number
  // of series.
  const GlobalIndex before = scan.linecounter;
  extractSeriesFromText(fileName, text.view(), wanted, scan, sampleDB);
  if (scan.ledger != nullptr) scan.ledger->seeShape(k, fileName, scan.linecounter - before, scan.dbWidth.width);
  return text.size;
}

namespace {

// Scans the series lines of [first, last): the first gets global index
// `index`, and wanted[next], wanted[next+1], ... (ascending) are parsed into
// out, `width` floats each. Every other series line is only checked for its
// number of values. Returns the fault of the first bad line, if any.
PartFault scanPart(const char* first, const char* last, std::int64_t lineNo, GlobalIndex index,
                   const std::vector<GlobalIndex>& wanted, std::size_t next, std::size_t end, std::int64_t width,
                   float* out) {
  Line line;
  // The loop increments before it uses the number, so the first line still gets the lineNo passed
  // in.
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
    // Only series lines take a global index; other lines advance lineNo alone.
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
    std::int64_t lineNo = 0;
    std::int64_t values = 0;
    // Leaving the counters alone is right here, as the page adds no series, and the next page gets
    // its chance to set the width.
    if (!firstSeriesLine(text, lineNo, values)) return;  // no series line on this page
    db.width = values;
    db.file = fileName;
    db.line = lineNo;
    if (scan.widthKnown) scan.widthKnown(db.width);
  }
  if (sampleDB.empty() && sampleDB.width() != db.width) sampleDB.reset(db.width);

  // The split's counts give each part its first global index and line, so the
  // parts are scanned at the same time, each into its own slots of sampleDB.
  const TextParts split = splitText(begin, last);
  const std::size_t parts = split.size();
  // Part u owns the entries firstWanted[u] up to firstWanted[u + 1] of wanted. With wanted 3, 8,
  // 12, 15, 30, position 2, linecounter 10 and seriesBefore 0, 4, 10, the parts cover indices
  // 10-13 and 14-19; firstWanted becomes 2, 3, 4, so each part extracts one series.
  std::vector<std::size_t> firstWanted(parts + 1);
  firstWanted[0] = scan.position;
  for (std::size_t u = 0; u < parts; ++u) {
    firstWanted[u + 1] =
        static_cast<std::size_t>(std::lower_bound(wanted.begin() + static_cast<std::ptrdiff_t>(firstWanted[u]),
                                                  wanted.end(), scan.linecounter + split.seriesBefore[u + 1]) -
                                 wanted.begin());
  }
  const std::size_t found = firstWanted[parts] - scan.position;
  // All slots are appended before the parallel loop, so sampleDB does not grow while threads
  // write, and each part fills a separate range.
  float* out = found > 0 ? sampleDB.appendSeries(found) : nullptr;
  // An exception may not leave an OpenMP loop body, so each part stores its fault here and the
  // throw waits until the loop is done.
  std::vector<PartFault> faults(parts);
#pragma omp parallel for schedule(dynamic, 1) if (parts > 1)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(parts); ++i) {
    const auto u = static_cast<std::size_t>(i);
    // The offset counts the wanted series of earlier parts on this page: in the example above,
    // part 1 starts (3 - 2) * width floats in.
    float* partOut =
        out == nullptr ? nullptr : out + (firstWanted[u] - scan.position) * static_cast<std::size_t>(db.width);
    faults[u] = scanPart(split.bounds[u], split.bounds[u + 1], split.linesBefore[u] + 1,
                         scan.linecounter + split.seriesBefore[u], wanted, firstWanted[u], firstWanted[u + 1], db.width,
                         partOut);
  }
  // A throw here comes before the counters move, so position and linecounter still describe the
  // start of the page, though sampleDB already has the new slots.
  throwFirstFault(faults, fileName, db.width, db);
  scan.position = firstWanted[parts];
  scan.linecounter += split.seriesLines();
}

GlobalIndex buildSampleFromPages(const char* folder, std::int64_t numPages, const std::vector<GlobalIndex>& wanted,
                                 SampleScan& scan, PageContainer& sampleDB, Console& console, PassListener* listener) {
  const Stopwatch clock;
  console.line("In build sample....");
  PagePass pass("Sample", folder, numPages, listener);
  pass.pageLine = [&console, numPages](std::int64_t k, bool) {
    console.line("---Extracting samples from page#", k + 1, " of ", numPages);
  };
  pass.readEach([&](std::int64_t k) { return extractSeriesFromPage(folder, k, wanted, scan, sampleDB); });
  pass.end();
  console.line("sample DB.size=", sampleDB.size());
  console.line("Time to build sample: ", clock.seconds());
  // This is the number of series in all pages, provided the scan came in with linecounter 0.
  return scan.linecounter;
}

GlobalIndex buildSampleFromWindows(const WindowMode& mode, const std::vector<GlobalIndex>& wanted,
                                   PageContainer& sampleDB, std::vector<GlobalIndex>& found, GlobalIndex& skipped,
                                   Console& console, PassListener* listener, Ranks& ranks) {
  const Stopwatch clock;
  console.line("In build sample....");
  // wanted.size() is an upper bound; found tells which indices were really met.
  sampleDB.reset(mode.shape.length, wanted.size());
  found.clear();
  // The first wanted index not passed yet.
  auto next =
      static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), mode.share.first) - wanted.begin());
  PagePass pass("Sample", mode.place.folder, mode.place.numPages, listener);
  const auto blockLine = [&console](std::int64_t k, GlobalIndex) {
    console.line("---Extracting samples from block#", k + 1);
  };
  pass.pageLine = [&blockLine](std::int64_t k, bool) { blockLine(k, 0); };
  GlobalIndex windows = windowEach(
      pass, mode,
      [&](const PageContainer& block, std::int64_t, const PageNumbering& numbering) {
        // Both lists ascend: one walk along them.
        std::size_t i = 0;
        // The side with the smaller index advances. With wanted 5, 6, 9 and a block numbered 5, 7,
        // 9, the walk takes 5, gives up 6 on seeing 7, passes 7 and takes 9. Entry j of found is
        // thus always the index of series j in sampleDB.
        while (next < wanted.size() && i < block.size()) {
          const GlobalIndex id = numbering.at(i);
          if (id < wanted[next]) {
            ++i;
          } else {
            if (id == wanted[next]) {
              sampleDB.append(block.series(i));
              found.push_back(id);
              ++i;
            }
            ++next;
          }
        }
      },
      &skipped);
  pass.end();
  if (mode.share.divided) {
    writeBlockLines(pass, ranks, blockLine);
    // The shares ascend, so the ranks' windows in rank order ascend too.
    WireWriter out;
    // The reads below take these fields in the same order.
    out.put(windows);
    out.put(skipped);
    out.putVector(found);
    out.putArray(sampleDB.empty() ? nullptr : sampleDB.series(0),
                 sampleDB.size() * static_cast<std::size_t>(sampleDB.width()));
    releasePage(sampleDB);
    // This rank's own results come back among the gathered ones, so its list and totals restart
    // from nothing; otherwise they would count twice.
    found.clear();
    windows = 0;
    skipped = 0;
    std::vector<std::string> all = ranks.allGather(out.take());
    sampleDB.reset(mode.shape.length, wanted.size());
    for (std::string& bytes : all) {
      WireReader in(bytes);
      windows += in.get<GlobalIndex>();
      skipped += in.get<GlobalIndex>();
      const std::vector<GlobalIndex> ids = in.getVector<GlobalIndex>();
      const std::vector<float> values = in.getVector<float>();
      found.insert(found.end(), ids.begin(), ids.end());
      // Series j of a rank starts j * length floats into its values, which keeps ids and series
      // paired after the merge.
      for (std::size_t j = 0; j < ids.size(); ++j)
        sampleDB.append(values.data() + j * static_cast<std::size_t>(mode.shape.length));
      // Frees each rank's bytes once they are copied, which limits the peak memory.
      std::string().swap(bytes);
    }
  }
  console.line("sample DB.size=", sampleDB.size());
  console.line("Time to build sample: ", clock.seconds());
  return windows;
}

}  // namespace vintrel
