/*
 * Sends each request for a page either to the array in memory or to the page files of the folder.
 * A non-null memory_ decides it on every call, and folder_ and ledger_ then go unused.
 */
#include "pages/page_source.h"

#include "pages/chosen_series.h"
#include "pages/page_reader.h"

namespace vintrel {

std::uint64_t PageSource::load(std::int64_t k, PageContainer& page, std::int64_t& len, std::int64_t& width,
                               DatabaseWidth& dbWidth, SeriesStarts* starts, ParsedSeriesSink* sink) const {
  if (memory_ != nullptr) return memory_->load(k, page, len, width, dbWidth);
  return loadPageOf(folder_, k, page, len, width, dbWidth, ledger_, starts, sink);
}

bool PageSource::loadChosen(std::int64_t k, const SeriesStarts& starts, const std::vector<std::uint32_t>& chosen,
                            std::int64_t width, PageContainer& rows, std::uint64_t& bytes) const {
  // Only the file path can return false: rows of an array are taken by position, with no recorded
  // line offsets to disagree with.
  if (memory_ == nullptr) return readChosenSeries(folder_, k, starts, chosen, width, rows, ledger_, bytes);
  memory_->loadRows(k, chosen, rows);
  bytes = memory_->bytesOf(k);
  return true;
}

std::uint64_t PageSource::see(std::int64_t k) const {
  return memory_ != nullptr ? memory_->bytesOf(k) : seePageFile(folder_, k, ledger_);
}

}  // namespace vintrel
