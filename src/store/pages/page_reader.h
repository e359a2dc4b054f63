// Page files: naming, shape detection and loading.
//
// Page k of a database is the file named by the folder text, "TS", k in
// decimal and ".txt"; nothing is inserted after the folder text, so it carries
// its own trailing '/'. Each series line of a page is one series (see
// series_lines.h for the line rules). A database may hold its pages as .npy
// files instead, "TS<k>.npy" (npy_page.h); the loaders here read either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "io/file_text.h"
#include "io/page_ledger.h"
#include "kernels/series_lines.h"
#include "pages/database_width.h"
#include "pages/page_container.h"
#include "pages/parsed_series.h"
#include "pages/series_starts.h"

namespace vintrel {

// The hot loop of page loading: series lines of a text into floats. A page
// text is split at line ends into parts that threads take in turn; counting
// gives each part its first series' position and first line number, so the
// parts are then parsed at the same time, each into its own slots.

// A text split at line ends, with the counts of each part.
struct TextParts {
  std::vector<const char*> bounds;         // part i is [bounds[i], bounds[i+1])
  std::vector<std::int64_t> seriesBefore;  // series lines before part i; the last entry is the total
  std::vector<std::int64_t> linesBefore;   // lines before part i

  std::size_t size() const { return bounds.size() - 1; }
  std::int64_t seriesLines() const { return seriesBefore.back(); }
};

// Splits [first, last) into at most `parts` consecutive pieces that each end
// just after a line feed (the last one at `last`). Returns the part bounds:
// part i is [bounds[i], bounds[i+1]). Pieces are never empty.
std::vector<const char*> splitAtLines(const char* first, const char* last, std::size_t parts);

// How many parts to split a text of `bytes` into for the current thread
// count: 1 below a few MiB, where one thread is faster.
std::size_t textParts(std::size_t bytes);

// Splits [first, last) for the current thread count and counts the lines and
// series lines of every part (in parallel).
TextParts splitText(const char* first, const char* last);

// Number of series lines in [first, last).
std::int64_t countSeriesLines(const char* first, const char* last);

// The first series line of `text`: its 1-based line number and its number of
// values. Returns false when there is none.
bool firstSeriesLine(std::string_view text, std::int64_t& lineNo, std::int64_t& values);

// The first fault of one part of a text, with its line number in the file.
struct PartFault {
  LineFault fault;
  std::int64_t lineNo = 0;
};

// Throws the first of `faults` that holds a fault, in part order (see
// throwLineFault); returns when none does.
void throwFirstFault(const std::vector<PartFault>& faults, const std::string& fileName, std::int64_t width,
                     const DatabaseWidth& origin);

// Parses the `count` series lines of the split text into `out`, `width`
// floats each, in line order. Requires that the text holds exactly `count`
// series lines. Throws VintrelError naming `fileName` and the line when a
// value is malformed or a line holds another number of values than `width`
// (`origin` says where that width comes from). With `starts` (room for
// `count`), series line i's first byte lies starts[i] bytes after the text's.
void parsePageText(const TextParts& parts, const std::string& fileName, std::int64_t width, std::int64_t count,
                   float* out, const DatabaseWidth& origin, std::uint64_t* starts = nullptr);

// The file of page k: "<folder>TS<k>.txt", or "<folder>TS<k>.npy" when that
// exists and the text page does not (npy_page.h), or when neither exists and
// page 0 is an .npy page.
std::string pageFileName(std::string_view folder, std::int64_t k);
// "<folder>TS<k>.txt" and "<folder>TS<k>.npy", whether they exist or not.
std::string textPageName(std::string_view folder, std::int64_t k);
std::string npyPageName(std::string_view folder, std::int64_t k);

// Reads the page file `fileName` into `page`, which it first empties. When
// `len` is -1 on entry, `len` and `width` are set from the file
// (its series lines and the values on the first); otherwise the file must
// hold exactly `len` series lines.
// Every series line must hold the database's width: `dbWidth` records it from
// the first series line of the first page that has one. A page without series
// lines holds 0 series and takes the database's width once one is known.
// Throws VintrelError naming the file (and line) when the file cannot be read,
// a value is malformed, or a line or page has the wrong number of values.
// Reads the file as loadPageOf reads a page.
void readPageFile(const std::string& fileName, PageContainer& page, std::int64_t& len, std::int64_t& width,
                  DatabaseWidth& dbWidth);

// The shape of a page file of `lines` series lines, the first of them line
// `firstLine` with `firstWidth` values, as readPageFile takes it: sets `len`
// and `width` when `len` is -1, and `dbWidth` from the first series line of
// the database. Throws VintrelError when the first series line holds another
// width than the database's, or `len` was given and is not `lines`.
void takePageShape(const std::string& fileName, std::int64_t lines, std::int64_t firstLine, std::int64_t firstWidth,
                   std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth);

// Reads the whole page file `fileName` of `folder` into `text`, reusing its
// buffer (the caller keeps it from page to page). Throws as readWholeFile
// does, with the '/' hint of loadPageOf when the file cannot be opened.
void readPageOf(const char* folder, const std::string& fileName, FileText& text);

// Loads page k of `folder` as readPageFile does and returns the bytes of its
// file; the file is read a part at a time (page_stream.h), never held whole.
// When the file cannot be opened and `folder` names an existing directory
// without a trailing '/', the message adds a hint to end it with '/'.
// With a `ledger`, the page's file and shape are recorded or checked there
// (page_ledger.h): the file before it is parsed. With `starts`, it gets the
// byte offset in the file of each series line, in order (for readChosenSeries).
// With `sink`, every series of the page is told to it as it is parsed
// (parsed_series.h), after a prepare that made the page anew; what its
// prepare throws ends the load.
std::uint64_t loadPageOf(const char* folder, std::int64_t k, PageContainer& page, std::int64_t& len,
                         std::int64_t& width, DatabaseWidth& dbWidth, PageLedger* ledger = nullptr,
                         SeriesStarts* starts = nullptr, ParsedSeriesSink* sink = nullptr);

// Adds a hint to an error about the file `fileName` of `folder` when the
// folder text names an existing directory but does not end with '/'.
// The error keeps the status, kind and system error of `e`.
[[noreturn]] void rethrowWithFolderHint(const char* folder, const VintrelError& e);

// Calls open(), which opens a file of `folder`; when it throws that the file
// cannot be opened, the error is thrown again with the hint of
// rethrowWithFolderHint.
template <class Open>
void openWithFolderHint(const char* folder, Open&& open) {
  try {
    open();
  } catch (const VintrelError& e) {
    if (std::string_view(e.what()).starts_with("cannot open")) rethrowWithFolderHint(folder, e);
    throw;
  }
}

}  // namespace vintrel
