/*
 * Serves blocks of rows of an array in memory as pages. rowsOf and firstRow fix the block, and the
 * loading methods either lend its floats to the page or convert its doubles row by row through
 * copyRow. Nothing here changes the array.
 */
#include "pages/memory_pages.h"

#include <algorithm>

namespace vintrel {

std::int64_t MemoryPages::rowsOf(std::int64_t k) const {
  // With 10 rows and 4 to a page, page 2 starts at row 8 and holds min(10, 12) - 8 = 2 rows. Page
  // 3 would give -2, which becomes 0.
  return std::max<std::int64_t>(0, std::min(rows, firstRow(k) + rowsPerPage) - firstRow(k));
}

std::uint64_t MemoryPages::bytesOf(std::int64_t k) const {
  return static_cast<std::uint64_t>(rowsOf(k)) * static_cast<std::uint64_t>(width) *
         (floats ? sizeof(float) : sizeof(double));
}

void MemoryPages::copyRow(std::int64_t row, float* out) const {
  const auto at = static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
  if (floats) {
    const float* v = static_cast<const float*>(values) + at;
    std::copy(v, v + width, out);
  } else {
    const double* v = static_cast<const double*>(values) + at;
    for (std::int64_t j = 0; j < width; ++j) out[j] = static_cast<float>(v[j]);
  }
}

std::uint64_t MemoryPages::load(std::int64_t k, PageContainer& page, std::int64_t& len, std::int64_t& pageWidth,
                                DatabaseWidth& dbWidth) const {
  releasePage(page);
  const std::int64_t n = rowsOf(k);
  const std::int64_t first = firstRow(k);
  if (floats) {
    // Floats are read in place: the page borrows its rows.
    page.borrow(static_cast<const float*>(values) + static_cast<std::size_t>(first) * static_cast<std::size_t>(width),
                static_cast<std::size_t>(n), width);
  } else {
    page.reset(width, static_cast<std::size_t>(n));
    // Room for all rows is made before the loop, so each thread writes its own rows and the page
    // is not resized meanwhile. Up to 1048576 values are converted on the calling thread.
    float* out = page.appendSeries(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(static) if (n * width > (std::int64_t{1} << 20))
    for (std::int64_t r = 0; r < n; ++r) copyRow(first + r, out + r * width);
  }
  len = n;
  pageWidth = width;
  // Only the width is set, so the origin keeps an empty file name.
  if (dbWidth.width == -1) dbWidth.width = width;
  return bytesOf(k);
}

void MemoryPages::loadRows(std::int64_t k, const std::vector<std::uint32_t>& chosen, PageContainer& rows) const {
  releasePage(rows);
  rows.reset(width, chosen.size());
  float* out = rows.appendSeries(chosen.size());
  const std::int64_t first = firstRow(k);
  for (std::size_t j = 0; j < chosen.size(); ++j) copyRow(first + chosen[j], out + j * static_cast<std::size_t>(width));
}

std::int64_t memoryRowsPerPage(std::int64_t width) {
  // 8388608 floats take 32 MiB; a width of 1000 gives 8388 rows. A row wider than the whole budget
  // still gets a page of its own.
  return std::max<std::int64_t>(1, (std::int64_t{8} << 20) / std::max<std::int64_t>(width, 1));
}

}  // namespace vintrel
