// Page files: naming, shape detection and loading.
//
// Page k of a database is the file named by the folder text, "TS", k in
// decimal and ".txt"; nothing is inserted after the folder text, so it carries
// its own trailing '/'. Each series line of a page is one series (see
// series_lines.h for the line rules).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/file_text.h"
#include "store/page_container.h"
#include "store/page_parser.h"
#include "store/series_lines.h"

namespace vintrel {

// "<folder>TS<k>.txt".
std::string pageFileName(std::string_view folder, std::int64_t k);

// Sets `len` to the number of series lines of `text` and `width` to the number
// of values on the first of them; both are 0 for a text without series lines.
void detectPageShape(std::string_view text, std::int64_t& len, std::int64_t& width);

// Reads the page file `fileName` into `page`, which it first empties. When
// `len` is -1 on entry, `len` and `width` are set from the file
// (detectPageShape); otherwise the file must hold exactly `len` series lines.
// Every series line must hold the database's width: `dbWidth` records it from
// the first series line of the first page that has one. A page without series
// lines holds 0 series and takes the database's width once one is known.
// Throws VintrelError naming the file (and line) when the file cannot be read,
// a value is malformed, or a line or page has the wrong number of values.
void readPageFile(const std::string& fileName, PageContainer& page, std::int64_t& len, std::int64_t& width,
                  DatabaseWidth& dbWidth);

// readPageFile over a text already in memory; `fileName` names it in messages.
// `parts`, when given, is the text split and counted already.
void readPageText(const std::string& fileName, std::string_view text, PageContainer& page, std::int64_t& len,
                  std::int64_t& width, DatabaseWidth& dbWidth, const TextParts* parts = nullptr);

// Reads the whole page file `fileName` of `folder`. Throws as readWholeFile does, with the '/' hint of
// loadPageOf when the file cannot be opened. The text stays valid until the
// next call on the same thread, which reuses its buffer.
const FileText& readPageOf(const char* folder, const std::string& fileName);

// Loads page k of `folder` with readPageFile and returns the bytes of its
// file. When the file cannot be opened and `folder` names an existing
// directory without a trailing '/', the message adds a hint to end it with '/'.
std::uint64_t loadPageOf(const char* folder, std::int64_t k, PageContainer& page, std::int64_t& len,
                         std::int64_t& width, DatabaseWidth& dbWidth);

// Adds a hint to an error about the file `fileName` of `folder` when the
// folder text names an existing directory but does not end with '/'.
[[noreturn]] void rethrowWithFolderHint(const char* folder, const std::string& message, int status);

}  // namespace vintrel
