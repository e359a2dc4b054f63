// Where the values of a database's pages come from.
//
// A database is the page files of a folder (text or .npy, each checked in the
// run's ledger) or an array a program holds in memory (memory_pages.h). A pass
// reads each page whole; a later pass that needs only some series of a page
// reads just those, or only checks that the page is as the first pass found
// it.
#pragma once

#include <cstdint>
#include <vector>

#include "io/page_ledger.h"
#include "pages/database_width.h"
#include "pages/memory_pages.h"
#include "pages/page_container.h"
#include "pages/parsed_series.h"
#include "pages/series_starts.h"

namespace vintrel {

class PageSource {
 public:
  // The pages of `folder` (borrowed), recorded or checked in `ledger` (may
  // be null); or, when `memory` is given (borrowed), the array's pages.
  PageSource(const char* folder, PageLedger* ledger, const MemoryPages* memory)
      : folder_(folder), ledger_(ledger), memory_(memory) {}

  // Loads page k whole into `page` (emptied first) and returns its bytes, as
  // loadPageOf does for a page file (`starts`, `sink` as there) and
  // MemoryPages::load for an array's page, which fills no `starts` and tells
  // no `sink`. Throws what those throw.
  std::uint64_t load(std::int64_t k, PageContainer& page, std::int64_t& len, std::int64_t& width,
                     DatabaseWidth& dbWidth, SeriesStarts* starts = nullptr, ParsedSeriesSink* sink = nullptr) const;

  // Series `chosen` (ascending positions) of page k into `rows`, `width`
  // values each, as readChosenSeries reads them out of a page file by
  // `starts`; an array's rows are copied (`starts` unused). `bytes` gets the
  // page's bytes. Returns false when a chosen line is not where `starts`
  // says (the page must then be read whole). Throws what readChosenSeries
  // throws.
  bool loadChosen(std::int64_t k, const SeriesStarts& starts, const std::vector<std::uint32_t>& chosen,
                  std::int64_t width, PageContainer& rows, std::uint64_t& bytes) const;

  // Checks page k as the first pass found it without reading its values
  // (seePageFile); returns its bytes.
  std::uint64_t see(std::int64_t k) const;

  // Whether the pages are an array's, which have no file.
  bool inMemory() const { return memory_ != nullptr; }
  const MemoryPages* memory() const { return memory_; }

 private:
  const char* folder_;
  PageLedger* ledger_;
  const MemoryPages* memory_;
};

}  // namespace vintrel
