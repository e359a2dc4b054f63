#include "run_call.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace py = pybind11;

namespace vintrel::python {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

// The core's run settings (thread count, kernel choice) are those of the
// process: one search at a time.
std::timed_mutex& searchMutex() {
  static std::timed_mutex m;
  return m;
}

}  // namespace

void CallState::report(const std::string& phase, std::int64_t done, std::int64_t total, std::uint64_t bytes,
                       std::uint64_t totalBytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  latest_.phase = phase;
  latest_.done = done;
  latest_.total = total;
  latest_.bytes = bytes;
  latest_.totalBytes = totalBytes;
  fresh_ = true;
}

bool CallState::takeFresh(Figures& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fresh_) return false;
  out = latest_;
  fresh_ = false;
  return true;
}

void runCall(CallState& state, const py::object& progress, const std::function<void()>& search) {
  std::unique_lock<std::timed_mutex> turn(searchMutex(), std::defer_lock);
  for (;;) {
    bool got;
    {
      py::gil_scoped_release released;
      got = turn.try_lock_for(kPoll);
    }
    if (got) break;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      search();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_one();
  });

  std::optional<py::error_already_set> raised;  // from Python, while the search ran
  CallState::Figures figures;
  for (;;) {
    bool finished;
    {
      py::gil_scoped_release released;
      std::unique_lock<std::mutex> lock(mutex);
      finished = ended.wait_for(lock, kPoll, [&] { return done; });
    }
    if (finished) break;
    if (raised) continue;  // cancelled: wait for the search to end
    if (PyErr_CheckSignals() != 0) {
      raised.emplace();
      state.cancel();
      continue;
    }
    if (!progress.is_none() && state.takeFresh(figures)) {
      try {
        progress(figures.phase, figures.done, figures.total, figures.bytes, figures.totalBytes);
      } catch (py::error_already_set& e) {
        raised.emplace(std::move(e));
        state.cancel();
      }
    }
  }
  worker.join();
  // Where the search ended is told too, so that a search shorter than a poll
  // is told at least once and a callable that raises is heard.
  if (!raised && !failure && !progress.is_none() && state.takeFresh(figures)) {
    progress(figures.phase, figures.done, figures.total, figures.bytes, figures.totalBytes);
  }
  if (raised) throw std::move(*raised);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vintrel::python
