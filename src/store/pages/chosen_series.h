// Reading some series of a page file again, by where their lines start.
//
// A later pass that needs only a few series of a page reads just their lines,
// at the byte offsets the first pass noted (loadPageOf's `starts`), instead of
// reading and parsing the whole file again.
#pragma once

#include <cstdint>
#include <vector>

#include "io/page_ledger.h"
#include "pages/page_container.h"
#include "pages/series_starts.h"

namespace vintrel {

// Reads series `chosen` (ascending positions on the page) of page k of
// `folder` into `out`, which it first empties and gives `width`, in that
// order, on the run's threads, and sets `fileBytes` to the file's size. `starts`
// holds where each series line of the page starts in its file (all of them,
// as the first pass found them); line i lies within [starts[i], starts[i +
// 1]), the last one's up to the file's end. With a `ledger`, the file is
// checked there as page k (page_ledger.h) before it is read. Returns false,
// `out` unspecified, when a chosen line is not where `starts` says or no
// longer holds `width` values: the file was rewritten with its size and
// time kept, and only reading it whole tells how. Throws VintrelError naming
// the file when it cannot be opened (with loadPageOf's '/' hint) or read,
// and "changed during the run" when it is not the file the ledger saw or
// changes while it is read.
// REQUIRES: starts ascending; every chosen position < starts.size().
bool readChosenSeries(const char* folder, std::int64_t k, const SeriesStarts& starts,
                      const std::vector<std::uint32_t>& chosen, std::int64_t width, PageContainer& out,
                      PageLedger* ledger, std::uint64_t& fileBytes);

// Opens page k's file of `folder` and checks it in `ledger` (page_ledger.h)
// as readChosenSeries does, without reading it; returns its size. For a pass
// that has the page's values from elsewhere. Throws as readChosenSeries does.
std::uint64_t seePageFile(const char* folder, std::int64_t k, PageLedger* ledger);

}  // namespace vintrel
