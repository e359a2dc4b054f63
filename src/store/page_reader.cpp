#include "store/page_reader.h"

#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "store/file_text.h"
#include "store/page_parser.h"
#include "base/threads.h"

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
                  std::int64_t& width, DatabaseWidth& dbWidth, const TextParts* known) {
  releasePage(page);
  const bool detect = len == -1;
  // One split and count of the text serves the shape and the parse.
  TextParts split;
  if (known == nullptr) split = splitText(text.data(), text.data() + text.size());
  const TextParts& parts = known != nullptr ? *known : split;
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

namespace {

// The buffer of the last page is kept for the next one: pages are read one
// after the other, and mapping fresh memory for each costs as much as a
// third of the read.
FileText& pageBuffer() {
  thread_local FileText text;
  return text;
}

// Reads the page file into pageBuffer(), with `look` when there is one.
// Returns whether every part was seen.
bool readPageInto(const char* folder, const std::string& fileName, const PartLook* look) {
  FileText& text = pageBuffer();
  bool seen = false;
  try {
    seen = readWholeFileInto(fileName, "page file", text, look != nullptr ? *look : PartLook{});
  } catch (const VintrelError& e) {
    if (std::string_view(e.what()).starts_with("cannot open")) rethrowWithFolderHint(folder, e.what(), e.status());
    throw;
  }
  return seen;
}

}  // namespace

const FileText& readPageOf(const char* folder, const std::string& fileName) {
  readPageInto(folder, fileName, nullptr);
  return pageBuffer();
}

std::uint64_t loadPageOf(const char* folder, std::int64_t k, PageContainer& page, std::int64_t& len,
                         std::int64_t& width, DatabaseWidth& dbWidth) {
  const std::string fileName = pageFileName(folder, k);
  releasePage(page);
  // The lines of each part are counted by the thread that read it, while
  // the part is still in its cache, instead of in a pass of their own.
  std::vector<RangeLines> ranges;
  PartLook look;
  look.parts = [&ranges](std::size_t bytes) {
    ranges.assign(textParts(bytes), RangeLines{});
    return ranges.size();
  };
  look.see = [&ranges](std::size_t i, const char* begin, const char* end) { ranges[i] = countRangeLines(begin, end); };
  const bool seen = readPageInto(folder, fileName, &look);
  const FileText& text = pageBuffer();
  if (!seen) {
    readPageText(fileName, text.view(), page, len, width, dbWidth);
    return text.size;
  }
  const TextParts parts = partsFromRanges(text.data.get(), text.data.get() + text.size, ranges);
  readPageText(fileName, text.view(), page, len, width, dbWidth, &parts);
  return text.size;
}

}  // namespace vintrel
