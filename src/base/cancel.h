// A search's request to stop, as the page loop and the scans see it.
//
// A front-end that runs a search from another thread (the Python module on
// Ctrl-C) sets a flag. The pass looks at it between pages, the scans of a
// page every block of rows, so a search stops within a fraction of a second
// however large its pages; a run with no flag pays one test a block.
#pragma once

#include <atomic>

#include "base/error.h"

namespace vintrel {

// What a search throws when it was asked to stop.
class SearchCancelled : public VintrelError {
 public:
  SearchCancelled() : VintrelError("the search was cancelled", kExitFailure) {}
};

// A borrowed flag, or none (never raised). Cheap to copy and to look at.
class CancelFlag {
 public:
  CancelFlag() = default;
  explicit CancelFlag(const std::atomic<bool>* flag) : flag_(flag) {}

  // Whether the flag is set; safe from any thread.
  bool raised() const { return flag_ != nullptr && flag_->load(std::memory_order_relaxed); }
  // Throws SearchCancelled when the flag is set.
  void check() const {
    if (raised()) throw SearchCancelled();
  }

 private:
  const std::atomic<bool>* flag_ = nullptr;
};

}  // namespace vintrel
