// What the first pass over the pages found, which every later pass must find
// again.
//
// A run reads each page more than once (-t 1 twice, -t 2 twice, --plot once
// more). A page that changed between the passes would mix two databases in
// one result, or give a later pass series of another width than the ones it
// holds; so the first pass records each page's size, modification time and
// shape, and a later pass that finds any of them changed stops the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/file_text.h"

namespace vintrel {

class PageLedger {
 public:
  // The file of page k as just read: recorded when no pass has read page k
  // yet, otherwise checked. Throws VintrelError "<fileName>: changed during
  // the run (<M> bytes in the first pass, now <N>)" or "(modified since the
  // first pass)".
  void seeFile(std::int64_t k, const std::string& fileName, const FileText& text) {
    seeFile(k, fileName, text.bytes, text.mtime);
  }
  // The same for a file of `bytes` bytes modified at `mtime` (ns).
  void seeFile(std::int64_t k, const std::string& fileName, std::int64_t bytes, std::int64_t mtime);
  // The shape of page k, `series` series lines of `width` values (any width
  // when it holds none), recorded or checked as seeFile does. Throws
  // VintrelError "<fileName>: changed during the run (<s> series of <w>
  // values in the first pass, now <s2> of <w2>)".
  void seeShape(std::int64_t k, const std::string& fileName, std::int64_t series, std::int64_t width);

 private:
  struct Facts {
    bool fileSeen = false;
    std::int64_t bytes = 0;
    std::int64_t mtime = 0;
    bool shapeSeen = false;
    std::int64_t series = 0;
    std::int64_t width = 0;
  };
  Facts& factsOf(std::int64_t k);
  std::vector<Facts> pages_;
};

}  // namespace vintrel
