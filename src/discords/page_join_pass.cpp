#include "discords/page_join_pass.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "discords/memory_scan.h"
#include "distance/distance.h"

namespace vintrel {

namespace {

// Series a thread may run ahead of the last applied one, per thread.
constexpr std::size_t kWindowPerThread = 64;
// Comparisons of a page below which one thread is faster than several.
constexpr std::size_t kMinParallelComparisons = std::size_t{1} << 12;

// The hits of one series, waiting for its turn. A slot is reused by the
// series kWindow after it, once this one is applied.
struct alignas(64) Slot {
  std::atomic<std::uint8_t> ready{0};
  std::vector<std::size_t> hits;
};

class Pass {
 public:
  Pass(const PageContainer& elements, const PageContainer& page, int distType, double r2, std::size_t threads,
       const std::function<void(std::size_t)>& onJoin)
      : elements_(elements),
        page_(page),
        distType_(distType),
        width_(page.width()),
        r2_(r2),
        known_(elements.size()),
        count_(page.size()),
        state_(known_ + count_),
        log_(count_),
        slots_(kWindowPerThread * threads),
        onJoin_(onJoin),
        alive_(known_) {
    for (std::size_t e = 0; e < known_; ++e) state_[e].store(kAlive, std::memory_order_relaxed);
  }

  // One thread's share: takes the next series until none is left, compares
  // it and applies what is ready.
  void work();
  // Applies the finished series in page order while the next one is ready,
  // unless another thread is applying. Only the holder of the apply lock
  // touches the members below marked "applier".
  void applyReady();

  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  std::exception_ptr error() const { return error_; }
  PageJoinResult result() const;

 private:
  void applyOne(std::size_t u, const Slot& slot);
  double compare(const float* a, const float* b, double bound) const {
    return distance(distType_, a, b, width_, true, bound);
  }

  const PageContainer& elements_;
  const PageContainer& page_;
  const int distType_;
  const std::int64_t width_;
  const double r2_;
  const std::size_t known_;  // elements before the page; ids known_ + k are series k of the page
  const std::size_t count_;  // series on the page
  std::vector<std::atomic<std::uint8_t>> state_;  // MemberState of every id
  std::vector<std::size_t> log_;                  // page positions of the joiners, in page order
  std::atomic<std::size_t> logSize_{0};           // entries of log_ written
  std::atomic<std::size_t> applied_{0};           // series 0 .. applied_-1 are applied
  std::atomic<std::size_t> next_{0};              // the next series to take
  std::vector<Slot> slots_;
  const std::function<void(std::size_t)>& onJoin_;
  std::atomic_flag applying_ = ATOMIC_FLAG_INIT;  // the apply lock
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;  // applier: what onJoin threw
  std::size_t alive_;         // applier: elements alive
  std::size_t logCount_ = 0;  // applier: entries of log_
  std::int64_t aliveSum_ = 0;  // applier
};

void Pass::work() {
  // What this thread last saw of the memory: the members alive then (some
  // may have been removed since), which covers every series before
  // `horizon`; the series from there on were not settled then.
  std::vector<MemberRef> members;
  members.reserve(known_ + 64);
  for (std::size_t e = 0; e < known_; ++e) members.push_back({elements_.series(e), e});
  std::size_t logSeen = 0;
  std::size_t horizon = 0;
  const auto distanceTo = [this](const float* a, const float* b, double bound) { return compare(a, b, bound); };
  for (;;) {
    if (failed()) return;
    const std::size_t u = next_.fetch_add(1, std::memory_order_relaxed);
    if (u >= count_) return;
    while (u >= applied_.load(std::memory_order_acquire) + slots_.size()) {
      if (failed()) return;
      applyReady();
      std::this_thread::yield();
    }

    // Look at the memory again. Every joiner before `applied` is in the log
    // by now, and a logged series has been applied.
    const std::size_t applied = applied_.load(std::memory_order_acquire);
    const std::size_t logged = logSize_.load(std::memory_order_acquire);
    horizon = std::max(horizon, applied);
    for (; logSeen < logged; ++logSeen) {
      const std::size_t k = log_[logSeen];
      members.push_back({page_.series(k), known_ + k});
      horizon = std::max(horizon, k + 1);
    }
    std::erase_if(members, [this](const MemberRef& m) {
      return state_[m.id].load(std::memory_order_relaxed) == kRemoved;
    });

    Slot& slot = slots_[u % slots_.size()];
    slot.hits.clear();
    const float* series = page_.series(u);
    collectMembersInRange(series, members, state_, r2_, distanceTo, slot.hits);
    collectUnsettledInRange(series, page_, horizon, u, known_, state_, r2_, distanceTo, slot.hits);
    slot.ready.store(1, std::memory_order_release);
    applyReady();
  }
}

void Pass::applyReady() {
  if (applying_.test_and_set(std::memory_order_acquire)) return;
  try {
    std::size_t u = applied_.load(std::memory_order_relaxed);
    while (u < count_ && !failed()) {
      Slot& slot = slots_[u % slots_.size()];
      if (slot.ready.load(std::memory_order_acquire) == 0) break;
      applyOne(u, slot);
      slot.ready.store(0, std::memory_order_relaxed);
      applied_.store(++u, std::memory_order_release);
    }
  } catch (...) {
    error_ = std::current_exception();
    failed_.store(true, std::memory_order_relaxed);
  }
  applying_.clear(std::memory_order_release);
}

void Pass::applyOne(std::size_t u, const Slot& slot) {
  aliveSum_ += static_cast<std::int64_t>(alive_);
  std::size_t dropped = 0;
  for (const std::size_t id : slot.hits) {
    if (state_[id].load(std::memory_order_relaxed) != kAlive) continue;
    state_[id].store(kRemoved, std::memory_order_relaxed);
    ++dropped;
  }
  alive_ -= dropped;
  if (dropped > 0) {
    state_[known_ + u].store(kRejected, std::memory_order_relaxed);
    return;
  }
  state_[known_ + u].store(kAlive, std::memory_order_relaxed);
  log_[logCount_] = u;
  logSize_.store(++logCount_, std::memory_order_release);
  ++alive_;
  onJoin_(alive_);
}

PageJoinResult Pass::result() const {
  PageJoinResult r;
  r.keepElement.resize(known_);
  for (std::size_t e = 0; e < known_; ++e) r.keepElement[e] = state_[e].load(std::memory_order_relaxed) == kAlive;
  for (std::size_t i = 0; i < logCount_; ++i) {
    const std::size_t k = log_[i];
    if (state_[known_ + k].load(std::memory_order_relaxed) == kAlive) r.joined.push_back(k);
  }
  r.aliveSum = aliveSum_;
  return r;
}

}  // namespace

PageJoinResult joinPage(const PageContainer& elements, const PageContainer& page, int distType, double r2,
                        int threads, const std::function<void(std::size_t alive)>& onJoin) {
  const std::size_t n = page.size();
  const std::size_t t = static_cast<std::size_t>(std::max(1, threads));
  const bool parallel = t > 1 && n >= 4 * t && n * (elements.size() + 1) >= kMinParallelComparisons;
  Pass pass(elements, page, distType, r2, parallel ? t : 1, onJoin);
#pragma omp parallel num_threads(threads) if (parallel)
  pass.work();
  // The threads have finished every series; the last of them may not have
  // been applied yet.
  pass.applyReady();
  if (pass.failed()) std::rethrow_exception(pass.error());
  return pass.result();
}

}  // namespace vintrel
