// One search of the core run for a Python caller: on a thread of its own with
// the GIL released, while the calling thread answers Ctrl-C and passes the
// search's progress on to Python.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace vintrel::python {

// What a search and the thread that waits for it share.
class CallState {
 public:
  // Set once the caller wants the search to stop; the search polls it.
  const std::atomic<bool>& cancelFlag() const { return cancel_; }
  void cancel() { cancel_.store(true, std::memory_order_relaxed); }

  // From any thread of the search: where the current pass stands. Only the
  // newest figures are kept for the caller.
  void report(const std::string& phase, std::int64_t done, std::int64_t total, std::uint64_t bytes,
              std::uint64_t totalBytes);

  // The figures reported since the last take, if any.
  struct Figures {
    std::string phase;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::uint64_t bytes = 0;
    std::uint64_t totalBytes = 0;
  };
  bool takeFresh(Figures& out);

 private:
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  Figures latest_;
  bool fresh_ = false;
};

// Runs `search` on a new thread and returns when it has ended; searches of
// the process run one at a time, a later call waiting for the earlier one.
// REQUIRES: the GIL is held. Meanwhile, every 50 ms, the calling thread takes
// the GIL, runs Python's signal handlers (Ctrl-C: KeyboardInterrupt) and
// calls `progress` (None: no call) with the newest figures as (phase, done,
// total, bytes, totalBytes), and once after a search that succeeded with the
// figures not yet told, if any. When either raises, the state is cancelled, the search is
// waited for and the Python exception raised (error_already_set). Otherwise
// an exception of the search is rethrown on the calling thread. `search`
// must not touch Python objects.
void runCall(CallState& state, const pybind11::object& progress, const std::function<void()>& search);

}  // namespace vintrel::python
