#include "pages/page_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/threads.h"
#include "io/file_text.h"
#include "kernels/kernels.h"
#include "pages/database_width.h"
#include "pages/npy_page.h"
#include "pages/page_stream.h"

namespace vintrel {

namespace {

// Parses the series lines of [first, last), numbering lines from firstLineNo,
// into out; stops at `limit` series. Returns the fault of the first bad line.
PartFault parsePart(const char* first, const char* last, std::int64_t firstLineNo, std::int64_t width,
                    std::int64_t limit, float* out, const char* text, std::uint64_t* starts) {
  Line line;
  std::int64_t lineNo = firstLineNo - 1;
  std::int64_t done = 0;
  const SeriesLineKernel parse = activeKernels().parseLine;
  const char* const readEnd = last;
  while (done < limit && nextLine(first, last, line)) {
    ++lineNo;
    if (!isSeriesLine(line)) continue;
    const LineFault fault = parse(line, width, readEnd, out + done * width);
    if (fault.kind != LineFault::kNone) return {fault, lineNo};
    if (starts != nullptr) starts[done] = static_cast<std::uint64_t>(line.begin - text);
    ++done;
  }
  return {};
}

// Lines and series lines of [first, last). Counted in locals: the counts of
// neighbouring parts, written by other threads, share cache lines.
void countLines(const char* first, const char* last, std::int64_t& lines, std::int64_t& series) {
  Line line;
  std::int64_t l = 0;
  std::int64_t s = 0;
  while (nextLine(first, last, line)) {
    ++l;
    if (isSeriesLine(line)) ++s;
  }
  lines = l;
  series = s;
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
    countLines(parts.bounds[u], parts.bounds[u + 1], lines[u], series[u]);
  }
  parts.seriesBefore.assign(n + 1, 0);
  parts.linesBefore.assign(n + 1, 0);
  for (std::size_t u = 0; u < n; ++u) {
    parts.seriesBefore[u + 1] = parts.seriesBefore[u] + series[u];
    parts.linesBefore[u + 1] = parts.linesBefore[u] + lines[u];
  }
  return parts;
}

std::int64_t countSeriesLines(const char* first, const char* last) { return splitText(first, last).seriesLines(); }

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
  for (const PartFault& f : faults) {
    if (f.fault.kind != LineFault::kNone) throwLineFault(f.fault, fileName, f.lineNo, width, origin);
  }
}

void parsePageText(const TextParts& parts, const std::string& fileName, std::int64_t width, std::int64_t count,
                   float* out, const DatabaseWidth& origin, std::uint64_t* starts) {
  const std::size_t n = parts.size();
  std::vector<PartFault> faults(n);
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
    const auto u = static_cast<std::size_t>(i);
    const std::int64_t start = std::min(parts.seriesBefore[u], count);
    const std::int64_t limit = std::min(parts.seriesBefore[u + 1], count) - start;
    faults[u] = parsePart(parts.bounds[u], parts.bounds[u + 1], parts.linesBefore[u] + 1, width, limit,
                          out + start * width, parts.bounds[0], starts != nullptr ? starts + start : nullptr);
  }
  throwFirstFault(faults, fileName, width, origin);
}

std::vector<const char*> splitAtLines(const char* first, const char* last, std::size_t parts) {
  std::vector<const char*> bounds{first};
  const std::size_t bytes = static_cast<std::size_t>(last - first);
  parts = std::max<std::size_t>(1, parts);
  for (std::size_t i = 1; i < parts; ++i) {
    const char* at = first + bytes / parts * i;
    if (at <= bounds.back()) continue;
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(last - at)));
    if (nl == nullptr || nl + 1 >= last) break;
    if (nl + 1 > bounds.back()) bounds.push_back(nl + 1);
  }
  if (bounds.back() != last || bounds.size() == 1) bounds.push_back(last);
  return bounds;
}

std::size_t textParts(std::size_t bytes) {
  // Many more parts than threads, so that the threads finish at about the
  // same time however the parts' speeds differ; each part still long enough
  // that taking it costs nothing next to parsing it.
  constexpr std::size_t kMinParallelBytes = std::size_t{4} << 20;
  constexpr std::size_t kMinPart = std::size_t{256} << 10;
  constexpr std::size_t kPartsPerThread = 16;
  const std::size_t threads = static_cast<std::size_t>(threadCount());
  if (threads <= 1 || bytes < kMinParallelBytes) return 1;
  return std::min(threads * kPartsPerThread, bytes / kMinPart);
}

std::string textPageName(std::string_view folder, std::int64_t k) {
  std::string name(folder);
  name += "TS";
  name += std::to_string(k);
  name += ".txt";
  return name;
}

std::string npyPageName(std::string_view folder, std::int64_t k) {
  std::string name = textPageName(folder, k);
  name.replace(name.size() - 4, 4, ".npy");
  return name;
}

std::string pageFileName(std::string_view folder, std::int64_t k) {
  std::string name = textPageName(folder, k);
  if (::access(name.c_str(), F_OK) != 0) {
    std::string npy = npyPageName(folder, k);
    if (::access(npy.c_str(), F_OK) == 0) return npy;
    // A page missing from a database of .npy pages is named as one.
    if (k > 0 && ::access(textPageName(folder, 0).c_str(), F_OK) != 0 &&
        ::access(npyPageName(folder, 0).c_str(), F_OK) == 0) {
      return npy;
    }
  }
  return name;
}

void takePageShape(const std::string& fileName, std::int64_t lines, std::int64_t firstLine, std::int64_t firstWidth,
                   std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth) {
  const bool detect = len == -1;
  if (detect) {
    len = lines;
    width = 0;
  }
  if (lines > 0) {
    if (dbWidth.width == -1) {
      dbWidth.width = firstWidth;
      dbWidth.file = fileName;
      dbWidth.line = firstLine;
    } else if (firstWidth != dbWidth.width) {
      LineFault fault;
      fault.kind = LineFault::kWrongCount;
      fault.found = firstWidth;
      throwLineFault(fault, fileName, firstLine, dbWidth.width, dbWidth);
    }
    if (detect) width = dbWidth.width;
  } else if (detect && dbWidth.width != -1) {
    width = dbWidth.width;
  }
  if (!detect && lines != len) {
    throw VintrelError(fileName + ": " + std::to_string(lines) + " series lines, expected " + std::to_string(len));
  }
}

void rethrowWithFolderHint(const char* folder, const VintrelError& e) {
  std::string_view f(folder);
  std::error_code ec;
  std::string message = e.what();
  if (!f.empty() && f.back() != '/' && std::filesystem::is_directory(std::filesystem::path(f), ec)) {
    message += "; the folder \"" + std::string(f) + "\" exists: end -f with '/', as in -f " + std::string(f) + "/";
  }
  throw VintrelError(message, e.status(), e.kind(), e.systemError());
}

void readPageOf(const char* folder, const std::string& fileName, FileText& text) {
  openWithFolderHint(folder, [&] { readWholeFileInto(fileName, "page file", text); });
}

namespace {

// loadPageOf after the page file `fileName` is opened as `file`.
std::uint64_t loadOpenedPage(OpenedFile& file, const std::string& fileName, std::int64_t k, PageContainer& page,
                             std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth, PageLedger* ledger,
                             SeriesStarts* starts, ParsedSeriesSink* sink) {
  if (isNpyPageName(fileName)) return loadNpyPage(file, fileName, k, page, len, width, dbWidth, ledger, starts, sink);
  // The text is read a part at a time into small buffers and never held
  // whole. The first sweep counts the lines of each part and, when the
  // page's width is known (or its first line says it) and its series are
  // given or guessed, parses each part into the page as soon as the parts
  // before it are counted. A second sweep reads again and parses the parts
  // it could not: beyond the room guessed, or all when the guess was wrong.
  ParseOnTheWay way;
  std::int64_t firstValues = 0;
  std::int64_t firstBytes = 0;
  const bool firstKnown = firstSeriesLineOf(file, firstValues, firstBytes);
  std::int64_t likely = 0;
  if (len != -1) {
    way.width = width;
    way.room = len;
    likely = len;
  } else if (firstKnown) {
    way.width = dbWidth.width != -1 ? dbWidth.width : firstValues;
    way.room = std::min(file.bytes / firstBytes * 9 / 8 + 64, file.bytes / 2 + 1);
    // The block of the page before is taken when it holds a little more
    // than lines of the first one's length would need: a fresh block costs
    // a page fault and a zero fill per page of memory.
    likely = std::min(file.bytes / firstBytes * 17 / 16 + 64, way.room);
  }
  if (way.width > 0 && way.room > 0) {
    way.room = static_cast<std::int64_t>(
        page.resetForGuess(way.width, static_cast<std::size_t>(way.room), static_cast<std::size_t>(likely)));
    way.out = page.appendSeries(static_cast<std::size_t>(way.room));
    if (starts != nullptr) {
      starts->resize(static_cast<std::size_t>(way.room));
      way.starts = starts->data();
    }
    if (sink != nullptr) {
      sink->prepare(static_cast<std::size_t>(way.room), way.width, true);
      way.sink = sink;
    }
  }
  FileParts counted = countFileParts(file, fileName, way.out != nullptr ? &way : nullptr);
  if (ledger != nullptr) ledger->seeFile(k, fileName, file.bytes, file.mtime);
  try {
    takePageShape(fileName, counted.seriesLines, counted.firstSeriesLine, counted.firstSeriesValues, len, width,
                  dbWidth);
  } catch (const VintrelError&) {
    releasePage(page);  // what was parsed on the way is no page
    throw;
  }
  if (way.out != nullptr && width == way.width && len > 0) {
    // Keeps what was parsed on the way.
    if (len <= way.room) {
      page.truncate(static_cast<std::size_t>(len));
    } else {
      page.appendSeries(static_cast<std::size_t>(len - way.room));
      if (sink != nullptr) sink->prepare(static_cast<std::size_t>(len), width, false);
    }
  } else {
    for (FilePart& part : counted.parts) part.parsed = false;
    page.reset(width, static_cast<std::size_t>(len));
    if (len > 0) page.appendSeries(static_cast<std::size_t>(len));
    if (sink != nullptr) sink->prepare(static_cast<std::size_t>(len), width, true);
  }
  if (starts != nullptr) starts->resize(static_cast<std::size_t>(len));
  if (len > 0) {
    parseFileParts(file, fileName, counted, width, page.series(0), dbWidth,
                   starts != nullptr ? starts->data() : nullptr, sink);
  }
  if (ledger != nullptr) ledger->seeShape(k, fileName, static_cast<std::int64_t>(page.size()), page.width());
  return static_cast<std::uint64_t>(file.bytes);
}

}  // namespace

std::uint64_t loadPageOf(const char* folder, std::int64_t k, PageContainer& page, std::int64_t& len,
                         std::int64_t& width, DatabaseWidth& dbWidth, PageLedger* ledger, SeriesStarts* starts,
                         ParsedSeriesSink* sink) {
  const std::string fileName = pageFileName(folder, k);
  releasePage(page);
  OpenedFile file;
  openWithFolderHint(folder, [&] { file = openRegularFile(fileName, "page file"); });
  return loadOpenedPage(file, fileName, k, page, len, width, dbWidth, ledger, starts, sink);
}

void readPageFile(const std::string& fileName, PageContainer& page, std::int64_t& len, std::int64_t& width,
                  DatabaseWidth& dbWidth) {
  releasePage(page);
  OpenedFile file = openRegularFile(fileName, "page file");
  loadOpenedPage(file, fileName, 0, page, len, width, dbWidth, nullptr, nullptr, nullptr);
}

}  // namespace vintrel
