#include "discords/page_join_pass.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "discords/memory_scan.h"
#include "distance/distance.h"
#include "distance/sum_bound.h"

namespace vintrel {

namespace {

// Consecutive series a thread takes at once. Taking and handing over a task
// costs a few cache-line transfers between cores, which tasks of one series
// would make the bottleneck; but every series in flight is compared with
// every later one, and the memory each thread sees grows staler, with more
// series in flight. Four is about best on random walks at 15 threads.
constexpr std::size_t kTaskSeries = 4;
// Tasks that may be compared ahead of the last applied one, per thread.
constexpr std::size_t kWindowPerThread = 3;
// Slots the leader fetches ahead of the one it applies.
constexpr std::size_t kPrefetch = 4;
// Comparisons of a page below which one thread is faster than several.
constexpr std::size_t kMinParallelComparisons = std::size_t{1} << 12;

// A short wait in a loop that polls another thread's progress.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Where an id stands for the leader.
enum MemberState : std::uint8_t {
  kPending = 0,   // a series of the page whose turn has not come yet
  kAlive = 1,     // an element of the memory
  kRemoved = 2,   // an element some series removed
  kRejected = 3,  // a series of the page that removed elements and so did not join
};

// The hits of one task's series, waiting for their turn. A slot is reused by
// the task one window after it, once this one is applied.
struct alignas(64) Slot {
  std::atomic<std::uint32_t> ready{0};
  std::size_t ends[kTaskSeries] = {};  // hits of series i of the task end at ends[i]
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
        tasks_((count_ + kTaskSeries - 1) / kTaskSeries),
        sumBound_(width_),
        elementSums_(known_),
        pageSums_(count_),
        joinLog_(count_),
        removeLog_(known_ + count_),
        slots_(kWindowPerThread * threads + kPrefetch),
        leaderCompares_(threads < 3),
        onJoin_(onJoin),
        state_(known_ + count_, kPending),
        alive_(known_) {
    std::fill_n(state_.begin(), known_, kAlive);
    for (std::size_t e = 0; e < known_; ++e) elementSums_[e] = seriesSums(elements.series(e), width_);
  }

  // The sums of every series of the page, before any is compared.
  void sumPage(bool parallel) {
    const auto n = static_cast<std::int64_t>(count_);
#pragma omp parallel for schedule(static) if (parallel)
    for (std::int64_t i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      pageSums_[k] = seriesSums(page_.series(k), width_);
    }
  }

  // The leader: applies the finished tasks in page order and, with few
  // threads, compares tasks itself while the next one is not finished.
  // Returns when every series is applied or onJoin threw.
  void lead();
  // Any other thread: compares tasks until none is left.
  void follow() {
    Comparer c(*this);
    while (c.compareNext(false)) {
    }
  }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  std::exception_ptr error() const { return error_; }
  PageJoinResult result() const;

 private:
  // One thread's view of the memory and its comparing loop.
  class Comparer {
   public:
    explicit Comparer(Pass& pass);
    // Takes the next task and compares its series; returns false when none
    // is left (or the pass failed). A follower waits for room in the
    // window; the leader (`leader`) takes a task only when there is room.
    bool compareNext(bool leader);

   private:
    void catchUp();
    Pass& pass_;
    // The members alive at the last look at the leader's progress (some may
    // have been removed since), which cover every series before `horizon_`;
    // the series from there on were not settled then and are compared too.
    std::vector<MemberRef> members_;
    std::vector<std::uint8_t> removed_;  // ids this thread knows were removed
    std::size_t joinsSeen_ = 0;
    std::size_t removalsSeen_ = 0;
    std::size_t horizon_ = 0;
  };

  // Applies the finished tasks in order until the next is not finished;
  // returns whether it applied any.
  bool applyReady();
  void applyOne(std::size_t u, const std::size_t* hits, std::size_t count);
  void publish() {
    joins_.store(joinCount_, std::memory_order_release);
    removals_.store(removalCount_, std::memory_order_release);
    appliedTasks_.store(appliedTaskCount_, std::memory_order_release);
  }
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
  const std::size_t tasks_;  // task t holds series t * kTaskSeries onwards
  const SumBound sumBound_;
  std::vector<SeriesSums> elementSums_;  // of the elements before the page
  std::vector<SeriesSums> pageSums_;     // of the series of the page
  // Written by the leader, read by every thread up to the published counts.
  std::vector<std::size_t> joinLog_;    // page positions of the joiners, in page order
  std::vector<std::size_t> removeLog_;  // ids of the removed members, in order of removal
  alignas(64) std::atomic<std::size_t> joins_{0};
  std::atomic<std::size_t> removals_{0};
  std::atomic<std::size_t> appliedTasks_{0};  // tasks 0 .. appliedTasks_-1 are applied
  alignas(64) std::atomic<std::size_t> next_{0};  // the next task to take
  alignas(64) std::atomic<bool> failed_{false};
  std::vector<Slot> slots_;
  const bool leaderCompares_;
  const std::function<void(std::size_t)>& onJoin_;
  // The leader's own.
  std::exception_ptr error_;
  std::vector<std::uint8_t> state_;  // MemberState of every id
  std::size_t alive_;
  std::size_t appliedTaskCount_ = 0;
  std::size_t joinCount_ = 0;
  std::size_t removalCount_ = 0;
  std::int64_t aliveSum_ = 0;
};

Pass::Comparer::Comparer(Pass& pass) : pass_(pass), removed_(pass.known_ + pass.count_, 0) {
  members_.reserve(pass.known_ + 64);
  for (std::size_t e = 0; e < pass.known_; ++e) {
    members_.push_back({pass.elements_.series(e), pass.elementSums_[e], e});
  }
}

void Pass::Comparer::catchUp() {
  // Every joiner and removal of a series of an applied task is published by
  // the time the task is; a published joiner has been applied.
  const std::size_t appliedTasks = pass_.appliedTasks_.load(std::memory_order_acquire);
  const std::size_t joins = pass_.joins_.load(std::memory_order_acquire);
  const std::size_t removals = pass_.removals_.load(std::memory_order_acquire);
  horizon_ = std::max(horizon_, std::min(pass_.count_, appliedTasks * kTaskSeries));
  for (; joinsSeen_ < joins; ++joinsSeen_) {
    const std::size_t k = pass_.joinLog_[joinsSeen_];
    const std::size_t id = pass_.known_ + k;
    if (removed_[id] == 0) members_.push_back({pass_.page_.series(k), pass_.pageSums_[k], id});
    horizon_ = std::max(horizon_, k + 1);
  }
  if (removalsSeen_ == removals) return;
  for (; removalsSeen_ < removals; ++removalsSeen_) removed_[pass_.removeLog_[removalsSeen_]] = 1;
  std::erase_if(members_, [this](const MemberRef& m) { return removed_[m.id] != 0; });
}

bool Pass::Comparer::compareNext(bool leader) {
  Pass& p = pass_;
  if (p.failed()) return false;
  if (leader) {
    const std::size_t t = p.next_.load(std::memory_order_relaxed);
    if (t >= p.tasks_ || t >= p.appliedTaskCount_ + p.slots_.size()) return false;
  }
  const std::size_t t = p.next_.fetch_add(1, std::memory_order_relaxed);
  if (t >= p.tasks_) return false;
  while (!leader && t >= p.appliedTasks_.load(std::memory_order_acquire) + p.slots_.size()) {
    if (p.failed()) return false;
    relax();
  }
  // A leader that took a task beyond the window (another thread took one in
  // between) must still finish it: the slot is free once the task a window
  // before it is applied, which only the leader does.
  while (leader && t >= p.appliedTaskCount_ + p.slots_.size()) {
    if (!p.applyReady()) relax();
    if (p.failed()) return false;
  }
  catchUp();
  Slot& slot = p.slots_[t % p.slots_.size()];
  slot.hits.clear();
  const auto distanceTo = [&p](const float* a, const float* b, double bound) { return p.compare(a, b, bound); };
  const auto hit = [&slot](std::size_t id) { slot.hits.push_back(id); };
  const std::size_t first = t * kTaskSeries;
  const std::size_t last = std::min(p.count_, first + kTaskSeries);
  for (std::size_t u = first; u < last; ++u) {
    const float* series = p.page_.series(u);
    const SeriesSums& sums = p.pageSums_[u];
    collectMembersInRange(series, sums, members_, p.sumBound_, p.r2_, distanceTo, hit);
    collectSeriesInRange(series, sums, p.page_, p.pageSums_, horizon_, u, p.known_, p.sumBound_, p.r2_,
                         distanceTo, hit);
    slot.ends[u - first] = slot.hits.size();
  }
  slot.ready.store(1, std::memory_order_release);
  return true;
}

void Pass::lead() {
  Comparer own(*this);
  try {
    while (appliedTaskCount_ < tasks_ && !failed()) {
      if (applyReady()) continue;
      if (!leaderCompares_ || !own.compareNext(true)) relax();
    }
  } catch (...) {
    error_ = std::current_exception();
    failed_.store(true, std::memory_order_relaxed);
  }
}

bool Pass::applyReady() {
  const std::size_t start = appliedTaskCount_;
  while (appliedTaskCount_ < tasks_) {
    const std::size_t t = appliedTaskCount_;
    Slot& slot = slots_[t % slots_.size()];
    if (slot.ready.load(std::memory_order_acquire) == 0) break;
    for (std::size_t i = 1; i <= kPrefetch; ++i) __builtin_prefetch(&slots_[(t + i) % slots_.size()]);
    const std::size_t first = t * kTaskSeries;
    const std::size_t last = std::min(count_, first + kTaskSeries);
    std::size_t begin = 0;
    for (std::size_t u = first; u < last; ++u) {
      const std::size_t end = slot.ends[u - first];
      applyOne(u, slot.hits.data() + begin, end - begin);
      begin = end;
    }
    slot.ready.store(0, std::memory_order_relaxed);
    ++appliedTaskCount_;
    publish();
  }
  return appliedTaskCount_ != start;
}

void Pass::applyOne(std::size_t u, const std::size_t* hits, std::size_t count) {
  aliveSum_ += static_cast<std::int64_t>(alive_);
  std::size_t dropped = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t id = hits[i];
    if (state_[id] != kAlive) continue;
    state_[id] = kRemoved;
    removeLog_[removalCount_++] = id;
    ++dropped;
  }
  alive_ -= dropped;
  if (dropped > 0) {
    state_[known_ + u] = kRejected;
    return;
  }
  state_[known_ + u] = kAlive;
  joinLog_[joinCount_++] = u;
  ++alive_;
  onJoin_(alive_);
}

PageJoinResult Pass::result() const {
  PageJoinResult r;
  r.keepElement.resize(known_);
  for (std::size_t e = 0; e < known_; ++e) r.keepElement[e] = state_[e] == kAlive;
  for (std::size_t i = 0; i < joinCount_; ++i) {
    const std::size_t k = joinLog_[i];
    if (state_[known_ + k] == kAlive) r.joined.push_back(k);
  }
  r.aliveSum = aliveSum_;
  return r;
}

}  // namespace

PageJoinResult joinPage(const PageContainer& elements, const PageContainer& page, int distType, double r2,
                        int threads, const std::function<void(std::size_t alive)>& onJoin) {
  const std::size_t n = page.size();
  const std::size_t t = static_cast<std::size_t>(std::max(1, threads));
  const bool parallel =
      t > 1 && n >= 4 * kTaskSeries * t && n * (elements.size() + 1) >= kMinParallelComparisons;
  Pass pass(elements, page, distType, r2, parallel ? t : 1, onJoin);
  pass.sumPage(parallel);
#pragma omp parallel num_threads(threads) if (parallel)
  {
#ifdef _OPENMP
    const bool leader = omp_get_thread_num() == 0;
#else
    const bool leader = true;
#endif
    if (leader) {
      pass.lead();
    } else {
      pass.follow();
    }
  }
  if (pass.failed()) std::rethrow_exception(pass.error());
  return pass.result();
}

}  // namespace vintrel
