#include "store/page_reader.h"

#include <filesystem>
#include <system_error>

#include "store/error.h"
#include "store/file_text.h"
#include "store/page_parser.h"
#include "store/progress.h"

namespace vintrel {

std::string pageFileName(std::string_view folder, std::int64_t k) {
  std::string name(folder);
  name += "TS";
  name += std::to_string(k);
  name += ".txt";
  return name;
}

void detectPageShape(std::string_view text, std::int64_t& len, std::int64_t& width) {
  len = countSeriesLines(text.data(), text.data() + text.size());
  std::int64_t lineNo = 0;
  width = 0;
  if (len > 0) firstSeriesLine(text, lineNo, width);
}

void readPageFile(const std::string& fileName, PageContainer& page, std::int64_t& len, std::int64_t& width,
                  DatabaseWidth& dbWidth) {
  releasePage(page);
  const FileText text = readWholeFile(fileName, "page file");
  readPageText(fileName, text.view(), page, len, width, dbWidth);
}

void readPageText(const std::string& fileName, std::string_view text, PageContainer& page, std::int64_t& len,
                  std::int64_t& width, DatabaseWidth& dbWidth) {
  releasePage(page);
  const bool detect = len == -1;
  // One split and count of the text serves the shape and the parse.
  const TextParts parts = splitText(text.data(), text.data() + text.size());
  const std::int64_t lines = parts.seriesLines();
  if (detect) {
    len = lines;
    width = 0;
  }

  if (lines > 0) {
    std::int64_t firstLine = 0;
    std::int64_t firstWidth = 0;
    firstSeriesLine(text, firstLine, firstWidth);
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

  page.reset(width, static_cast<std::size_t>(len));
  if (len == 0) return;
  float* out = page.appendSeries(static_cast<std::size_t>(len));
  parsePageText(parts, fileName, width, len, out, dbWidth);
}

void rethrowWithFolderHint(const char* folder, const std::string& message, int status) {
  std::string_view f(folder);
  std::error_code ec;
  if (!f.empty() && f.back() != '/' && std::filesystem::is_directory(std::filesystem::path(f), ec)) {
    throw VintrelError(message + "; the folder \"" + std::string(f) + "\" exists: end -f with '/', as in -f " +
                           std::string(f) + "/",
                       status);
  }
  throw VintrelError(message, status);
}

const FileText& readPageOf(const char* folder, const std::string& fileName) {
  // The buffer of the last page is kept for the next one: pages are read one
  // after the other, and mapping fresh memory for each costs as much as a
  // third of the read.
  thread_local FileText text;
  try {
    readWholeFileInto(fileName, "page file", text);
  } catch (const VintrelError& e) {
    if (std::string_view(e.what()).starts_with("cannot open")) rethrowWithFolderHint(folder, e.what(), e.status());
    throw;
  }
  progressBytesRead(text.size);
  return text;
}

void loadPageOf(const char* folder, std::int64_t k, PageContainer& page, std::int64_t& len, std::int64_t& width,
                DatabaseWidth& dbWidth) {
  const std::string fileName = pageFileName(folder, k);
  releasePage(page);
  const FileText& text = readPageOf(folder, fileName);
  readPageText(fileName, text.view(), page, len, width, dbWidth);
}

}  // namespace vintrel
