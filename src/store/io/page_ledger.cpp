/*
 * Remembers each page's size, modification time and shape at first sight and throws when a later
 * sighting differs. seeFile and seeShape each have their own flag per page, so either may come
 * first.
 */
#include "io/page_ledger.h"

namespace vintrel {

PageLedger::Facts& PageLedger::factsOf(std::int64_t k) {
  const auto i = static_cast<std::size_t>(k);
  // Pages may come in any order, k from 0. Growing can move the entries, so a returned reference
  // holds only until the next call.
  if (pages_.size() <= i) pages_.resize(i + 1);
  return pages_[i];
}

void PageLedger::seeFile(std::int64_t k, const std::string& fileName, std::int64_t bytes, std::int64_t mtime) {
  Facts& f = factsOf(k);
  if (!f.fileSeen) {
    f.fileSeen = true;
    f.bytes = bytes;
    f.mtime = mtime;
    return;
  }
  if (bytes != f.bytes) {
    throwChangedDuringRun(fileName, std::to_string(f.bytes) + " bytes in the first pass, now " + std::to_string(bytes));
  }
  if (mtime != f.mtime) throwChangedDuringRun(fileName, "modified since the first pass");
}

void PageLedger::seeShape(std::int64_t k, const std::string& fileName, std::int64_t series, std::int64_t width) {
  Facts& f = factsOf(k);
  if (!f.shapeSeen) {
    f.shapeSeen = true;
    f.series = series;
    f.width = width;
    return;
  }
  // With no series the width means nothing, so it is not compared.
  if (series != f.series || (series > 0 && width != f.width)) {
    throwChangedDuringRun(fileName, std::to_string(f.series) + " series of " + std::to_string(f.width) +
                                        " values in the first pass, now " + std::to_string(series) + " of " +
                                        std::to_string(width));
  }
}

}  // namespace vintrel
