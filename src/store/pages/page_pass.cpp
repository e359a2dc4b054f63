/*
 * Walks the pages [first_, last_) in order for loadEach and readEach, both of which send each page
 * through page(), where the read is wrapped in the listener's calls and the console line.
 * onlyShare has to come before either loop, since it sets the range and starting offset they use.
 */
#include "pages/page_pass.h"

#include <utility>

namespace vintrel {

PagePass::PagePass(std::string phase, const char* folder, std::int64_t numPages, PassListener* listener)
    : folder_(folder), numPages_(numPages), listener_(listener), last_(numPages) {
  if (listener_ != nullptr) listener_->passBegins(phase, folder, numPages);
}

PagePass::~PagePass() { end(); }

void PagePass::onlyShare(const PageShare& share, GlobalIndex offset) {
  first_ = share.first;
  last_ = share.last;
  offset_ = offset;
}

void PagePass::end() {
  if (listener_ != nullptr) listener_->passEnds();
  // Cleared so that the destructor's call after an explicit end() does not report the end twice.
  listener_ = nullptr;
}

void PagePass::page(std::int64_t k, const std::function<std::uint64_t(std::int64_t k)>& read) {
  if (listener_ != nullptr) listener_->pageBegins(k);
  std::uint64_t bytes = 0;
  try {
    bytes = read(k);
  } catch (...) {
    // A failed read still gets its console line, but the listener sees no pageRead for it.
    if (pageLine) pageLine(k, false);
    throw;
  }
  if (pageLine) pageLine(k, true);
  if (listener_ != nullptr) listener_->pageRead(k, bytes);
}

GlobalIndex PagePass::loadEach(std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth, ShapeReset reset,
                               const PageWork& work, const PageLoad& load) {
  const bool several = numPages_ > 1;
  const PageSource pages = source();
  GlobalIndex offset = offset_;
  PageContainer page;
  for (std::int64_t k = first_; k < last_; ++k) {
    if (several && reset == ShapeReset::kBeforeEachLoad) {
      len = -1;
      width = -1;
    }
    GlobalIndex count = 0;
    this->page(k, [&](std::int64_t at) {
      if (load) {
        releasePage(page);
        return load(at, offset, page, count);
      }
      const std::uint64_t bytes = pages.load(at, page, len, width, dbWidth);
      // Taken before work runs, which may swap the page out; the offset must still advance by the
      // series read.
      count = static_cast<GlobalIndex>(page.size());
      return bytes;
    });
    work(page, k, offset);
    offset += count;
    releasePage(page);
    // With three pages, kAfterEachPageButLast resets after pages 0 and 1 and keeps page 2's shape.
    if (several &&
        (reset == ShapeReset::kAfterEachPage || (reset == ShapeReset::kAfterEachPageButLast && k < numPages_ - 1))) {
      len = -1;
      width = -1;
    }
  }
  return offset - offset_;
}

void PagePass::readEach(const std::function<std::uint64_t(std::int64_t k)>& read, const std::function<bool()>& more) {
  for (std::int64_t k = first_; k < last_; ++k) {
    if (more && !more()) return;
    page(k, read);
  }
}

}  // namespace vintrel
