/*
 * Gathers per-rank page results so that a run of several ranks gives the block lines and database
 * width of a single one. Block parts travel as flat pairs and are summed in rank order. For the
 * width, a rank can look ahead into the pages before its own, and agreedWidth then compares the
 * ranks' findings in rank order, with width -1 standing for none found.
 */
#include "pages/page_ranks.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "base/ranks.h"
#include "io/file_text.h"
#include "pages/database_width.h"
#include "pages/npy_page.h"
#include "pages/page_reader.h"

namespace vintrel {

// Only neighbouring pairs with the same block are summed, so the parts must come in block order
// across the ranks. Pairs (0,10) (1,4) from rank 0 and (1,6) from rank 1 give line(0, 10) and
// line(1, 10).
void writeBlockLines(const PagePass& pass, Ranks& ranks,
                     const std::function<void(std::int64_t k, GlobalIndex windows)>& line) {
  WireWriter out;
  out.putVector(pass.blockParts());
  std::int64_t block = -1;
  GlobalIndex windows = 0;
  for (const std::string& bytes : ranks.allGather(out.take())) {
    WireReader in(bytes);
    const std::vector<std::int64_t> parts = in.getVector<std::int64_t>();
    // Written as p + 1 < size because size - 1 would wrap around for a rank that made no parts.
    for (std::size_t p = 0; p + 1 < parts.size(); p += 2) {
      if (parts[p] != block) {
        if (block >= 0) line(block, windows);
        block = parts[p];
        windows = 0;
      }
      windows += parts[p + 1];
    }
  }
  // A block is reported when the next one begins, so the last is still pending here.
  if (block >= 0) line(block, windows);
}

// The order of the fields must stay that of getWidth, which reads them back by position.
void putWidth(WireWriter& out, const DatabaseWidth& width) {
  out.put(width.width);
  out.put(width.line);
  out.putString(width.file);
}

DatabaseWidth getWidth(WireReader& in) {
  DatabaseWidth width;
  width.width = in.get<std::int64_t>();
  width.line = in.get<std::int64_t>();
  width.file = in.getString();
  return width;
}

namespace {

enum class Peek { kFound, kNone, kUnreadable };

// The first series line of the file `fileName`, read in growing pieces up to
// the end of that line.
Peek peekFirstSeriesLine(const std::string& fileName, std::int64_t& lineNo, std::int64_t& values) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Peek::kUnreadable;
  std::string text;
  std::size_t piece = std::size_t{1} << 16;
  Peek peek = Peek::kNone;
  while (true) {
    const std::size_t at = text.size();
    text.resize(at + piece);
    const long long got = preadFully(fd, text.data() + at, piece, static_cast<long long>(at));
    if (got < 0) {
      peek = Peek::kUnreadable;
      break;
    }
    // Cut to the bytes read, so the zero fill of resize is never taken for text.
    text.resize(at + static_cast<std::size_t>(got));
    const bool atEnd = static_cast<std::size_t>(got) < piece;
    // Only whole lines: the last one may go on in the next piece.
    const std::size_t lastFeed = text.rfind('\n');
    const std::size_t whole = atEnd ? text.size() : (lastFeed == std::string::npos ? 0 : lastFeed + 1);
    if (firstSeriesLine(std::string_view(text.data(), whole), lineNo, values)) {
      peek = Peek::kFound;
      break;
    }
    if (atEnd) break;
    piece *= 2;
  }
  ::close(fd);
  return peek;
}

// The width of the .npy page `fileName` when it holds series.
Peek peekNpyWidth(const std::string& fileName, std::int64_t& values) {
  try {
    const OpenedFile f = openRegularFile(fileName, "page file");
    const NpyPageHeader h = readNpyPageHeader(f, fileName);
    values = h.width;
    return h.series > 0 ? Peek::kFound : Peek::kNone;
  } catch (const VintrelError&) {
    return Peek::kUnreadable;  // the rank that owns the page reports it
  }
}

}  // namespace

DatabaseWidth peekDatabaseWidth(const char* folder, std::int64_t before) {
  DatabaseWidth width;
  for (std::int64_t k = 0; k < before; ++k) {
    const std::string fileName = pageFileName(folder, k);
    std::int64_t lineNo = 0;
    std::int64_t values = 0;
    const Peek peek =
        isNpyPageName(fileName) ? peekNpyWidth(fileName, values) : peekFirstSeriesLine(fileName, lineNo, values);
    // Going on would risk taking a later page's width for the database's first.
    if (peek == Peek::kUnreadable) return width;
    if (peek == Peek::kFound) {
      width.width = values;
      width.file = fileName;
      width.line = lineNo;
      return width;
    }
  }
  return width;
}

DatabaseWidth agreedWidth(const std::vector<DatabaseWidth>& byRank) {
  DatabaseWidth agreed;
  for (const DatabaseWidth& w : byRank) {
    // A rank without series lines neither sets the width nor conflicts with it.
    if (w.width == -1) continue;
    if (agreed.width == -1) {
      agreed = w;
    } else if (w.width != agreed.width) {
      LineFault fault;
      fault.kind = LineFault::kWrongCount;
      fault.found = w.width;
      checkOnEveryRank([&] {
        // An .npy page has no line to name, so its shape check gets a header made up from the
        // width alone, and a copy of agreed to work on.
        if (isNpyPageName(w.file)) {
          NpyPageHeader h;
          h.series = 1;
          h.width = w.width;
          std::int64_t len = -1;
          std::int64_t width = 0;
          DatabaseWidth first = agreed;
          takeNpyPageShape(w.file, h, len, width, first);
        }
        throwLineFault(fault, w.file, w.line, agreed.width, agreed);
      });
    }
  }
  return agreed;
}

}  // namespace vintrel
