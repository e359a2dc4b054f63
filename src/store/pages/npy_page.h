// Database pages stored as NumPy .npy files: "TS<k>.npy", a 2-D C-order
// array of shape (series, width), little-endian float32 ('<f4') or float64
// ('<f8', rounded to float32 as text values are).
//
// A page's values are read with large reads straight into the page's block
// (float32) or through a small buffer (float64), on the run's threads; row i
// lies at a known byte offset, so a later pass reads chosen series without
// reading the rest. NaN and infinite values are errors naming the row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_text.h"
#include "io/page_ledger.h"
#include "pages/database_width.h"
#include "pages/page_container.h"
#include "pages/parsed_series.h"
#include "pages/series_starts.h"

namespace vintrel {

// True when `fileName` ends in ".npy".
bool isNpyPageName(std::string_view fileName);

// What the header of a page's .npy file says.
struct NpyPageHeader {
  std::int64_t series = 0;
  std::int64_t width = 0;
  std::size_t itemBytes = 0;  // 4 or 8
  std::uint64_t dataOffset = 0;
  std::uint64_t rowBytes() const { return static_cast<std::uint64_t>(width) * itemBytes; }
  // Byte offset in the file of row i.
  std::uint64_t rowAt(std::int64_t i) const { return dataOffset + static_cast<std::uint64_t>(i) * rowBytes(); }
};

// Reads and checks the header of the open page file `f`, named `fileName`.
// Throws VintrelError "<fileName>: <why>" when it is no .npy file, not a 2-D
// C-order array of '<f4' or '<f8' with series of at least one value, or its
// data is shorter or longer than its shape; "cannot read page file" when a
// read fails.
NpyPageHeader readNpyPageHeader(const OpenedFile& f, const std::string& fileName);

// The shape of a page, as takePageShape takes a text page's: sets `len` and
// `width` when `len` is -1 and `dbWidth` from the first page with series.
// Throws VintrelError when the page's series hold another width than the
// database's, or `len` was given and is not the page's series.
void takeNpyPageShape(const std::string& fileName, const NpyPageHeader& h, std::int64_t& len, std::int64_t& width,
                      DatabaseWidth& dbWidth);

// loadPageOf for an .npy page file `f` (page k, named `fileName`): reads
// the page whole into `page` (emptied first) with the shape rules of
// takeNpyPageShape; `starts` gets each row's byte offset, `sink` every
// series as it is read, `ledger` the file and shape. Returns the file's
// bytes. Throws as readNpyPageHeader and takeNpyPageShape do,
// "<fileName>: row <i>: value <j> is NaN" (or "is infinite", or for float64
// "... is outside the range of a 32-bit float"), rows and values from 0,
// and "changed during the run" when the file changes while it is read.
std::uint64_t loadNpyPage(const OpenedFile& f, const std::string& fileName, std::int64_t k, PageContainer& page,
                          std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth, PageLedger* ledger,
                          SeriesStarts* starts, ParsedSeriesSink* sink);

// Reads rows `rows` (ascending) of the page into `out`, one after the other,
// checking their values as loadNpyPage does; runs of neighbouring rows are
// read with one call. Throws as loadNpyPage does.
void readNpyRows(const OpenedFile& f, const std::string& fileName, const NpyPageHeader& h,
                 const std::vector<std::int64_t>& rows, float* out);

// The header of a float32 .npy page of `series` series of `width` values, as
// np.save writes it (version 1, padded to 64 bytes); its data follow it.
std::string npyPageHeader(std::int64_t series, std::int64_t width);

}  // namespace vintrel
