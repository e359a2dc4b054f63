// A database a program holds in memory, read as pages.
//
// The library's array of series (api/vintrel.h) goes through the passes of
// a database of page files: page k is the block of rows k * rowsPerPage up
// to the next block's. A page of floats borrows its rows; doubles are
// copied into the page as floats. There is no file, so nothing is parsed or
// recorded in a ledger.
#pragma once

#include <cstdint>
#include <vector>

#include "pages/database_width.h"
#include "pages/page_container.h"

namespace vintrel {

struct MemoryPages {
  const void* values = nullptr;  // rows * width values, row after row; borrowed
  bool floats = false;           // float values, else double
  std::int64_t rows = 0;
  std::int64_t width = 0;        // >= 1
  std::int64_t rowsPerPage = 1;  // >= 1

  // Pages of the database, at least one (an empty array is one empty page).
  std::int64_t pageCount() const { return rows == 0 ? 1 : (rows + rowsPerPage - 1) / rowsPerPage; }
  // The global index of page k's first series.
  std::int64_t firstRow(std::int64_t k) const { return k * rowsPerPage; }
  // The rows of page k.
  std::int64_t rowsOf(std::int64_t k) const;
  // The bytes of the values of page k.
  std::uint64_t bytesOf(std::int64_t k) const;
  // Series `row` as floats into `out` (width values).
  void copyRow(std::int64_t row, float* out) const;
  // Loads page k into `page` (emptied first), as loadPageOf loads a page
  // file: `len` and `width` become its shape and `dbWidth` the array's
  // width. Floats are borrowed (PageContainer::borrow): `values` must
  // outlive the page's use. Returns the page's bytes.
  std::uint64_t load(std::int64_t k, PageContainer& page, std::int64_t& len, std::int64_t& pageWidth,
                     DatabaseWidth& dbWidth) const;
  // Rows `chosen` (positions on page k) of page k, as floats, into `rows`,
  // which it first empties and gives the array's width, in that order.
  void loadRows(std::int64_t k, const std::vector<std::uint32_t>& chosen, PageContainer& rows) const;
};

// Rows of `width` values to a page of an array: about 32 MiB of floats, at
// least one.
std::int64_t memoryRowsPerPage(std::int64_t width);

}  // namespace vintrel
