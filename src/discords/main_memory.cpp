#include "discords/main_memory.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/stopwatch.h"
#include "base/threads.h"
#include "discords/candidate_ranks.h"
#include "distance/segment_measure.h"
#include "kernels/kernels.h"
#include "pages/page_pass.h"
#include "pages/page_ranks.h"
#include "recording/window_pass.h"

namespace vintrel {

namespace {

// Series of a chunk per thread: short chunks waste less on series that do not
// join, but each chunk ends in a step on one thread (docs/design.md).
constexpr std::size_t kChunkPerThread = 256;
// Comparisons of a page below which one thread is faster than several.
constexpr std::size_t kMinParallelComparisons = std::size_t{1} << 12;
// What starting and ending the threads of a chunk costs, in series looked at.
constexpr std::size_t kChunkCost = std::size_t{1} << 13;

// An element to compare with: its values, the id its hit is reported by,
// its global index, its column in the block's segment means (kNoRow when it
// has none, kGone once removed within the block) and its own segment means,
// kept with it (the page's are kept in columns only).
struct MemberRef {
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
  static constexpr std::size_t kGone = kNoRow - 1;
  const float* values;
  std::size_t id;
  GlobalIndex index;  // its global index, for the exclusion zone
  std::size_t row = kNoRow;
  float means[kSegments];
};

// A member with its means left to be written.
MemberRef memberOf(const float* values, std::size_t id, GlobalIndex index) {
  MemberRef m;
  m.values = values;
  m.id = id;
  m.index = index;
  return m;
}

// The least the sketches of the pages may take (buildMemory).
constexpr std::size_t kMinSketchBudget = std::size_t{16} << 20;

// Where a scan found no series in range: past every position of a chunk.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Scans of one kind (a chunk's members or its series), numbered in the order
// they are added, in runs of one chunk each. One thread adds and publishes;
// every thread takes.
class TaskQueue {
 public:
  // Adds `tasks` tasks of chunk `chunk`, seen once published.
  void add(std::size_t chunk, std::uint64_t tasks) {
    runs_[runsAdded_++ % kRuns] = {chunk, added_};
    added_ += tasks;
  }
  void publish() {
    runsPublished_.store(runsAdded_, std::memory_order_release);
    published_.store(added_, std::memory_order_release);
  }
  // Takes the next published task, if any: its chunk and its place in the
  // chunk's run. A run is overwritten only once its chunk is decided, long
  // after its last task was taken.
  bool take(std::size_t& chunk, std::size_t& index) {
    std::uint64_t t = next_.load(std::memory_order_relaxed);
    do {
      if (t >= published_.load(std::memory_order_acquire)) return false;
    } while (!next_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    for (std::size_t i = runsPublished_.load(std::memory_order_acquire); i-- > 0;) {
      const Run& run = runs_[i % kRuns];
      if (run.begin <= t) {
        chunk = run.chunk;
        index = static_cast<std::size_t>(t - run.begin);
        return true;
      }
    }
    return false;  // not reached: a published task lies in a published run
  }

 private:
  struct Run {
    std::size_t chunk;
    std::uint64_t begin;  // its first task; it ends where the next begins
  };
  static constexpr std::size_t kRuns = 8;
  Run runs_[kRuns] = {};
  std::size_t runsAdded_ = 0;
  std::uint64_t added_ = 0;
  std::atomic<std::size_t> runsPublished_{0};
  std::atomic<std::uint64_t> published_{0};
  std::atomic<std::uint64_t> next_{0};
};

class Pass {
 public:
  Pass(const PageContainer& elements, const std::vector<GlobalIndex>& elementIndices, const PageContainer& page,
       const PageNumbering& numbering, double r2, const std::function<void(std::size_t)>& onJoin, CancelFlag cancel)
      : elements_(elements),
        page_(page),
        numbering_(numbering),
        width_(page.width()),
        r2_(r2),
        onJoin_(onJoin),
        cancel_(cancel),
        segments_(width_),
        nearSegments_(activeKernels().nearSegments) {
    r_.keepElement.assign(elements.size(), true);
    alive_.reserve(elements.size() + 64);
    for (std::size_t e = 0; e < elements.size(); ++e) {
      MemberRef& m = alive_.emplace_back(memberOf(elements.series(e), e, elementIndices[e]));
      margin_ = std::max(margin_, segments_.means(elements.series(e), m.means));
    }
  }

  // The segment means of the page's series (`known`, or measured), and the
  // limit of the test.
  // Measured into `into`, or columns of the pass's own when it is null.
  void measure(bool parallel, const SegmentColumns* known, SegmentColumns* into) {
    pageMeans_ = known != nullptr
                     ? known
                     : &measurePage(segments_, page_, 0, page_.size(), parallel, into != nullptr ? *into : own_);
    margin_ = std::max(margin_, pageMeans_->margin);
    // A row's margin and a column's are each at most margin_.
    limit_ = segments_.limit(r2_, 2 * margin_);
  }

  // One series after the other, each against the elements alive at its turn.
  void runInOrder() { applyInOrder(0, page_.size()); }
  // The page in chunks of `chunk` series, each compared on `threads` threads
  // or one series after the other, whichever the chunks before found cheaper.
  void runInChunks(std::size_t chunk, int threads);

  PageJoinResult result() {
    for (const MemberRef& m : alive_) {
      if (m.id >= elements_.size()) r_.joined.push_back(m.id - elements_.size());
    }
    return std::move(r_);
  }

 private:
  MemberRef pageMember(std::size_t k) const {
    MemberRef m = memberOf(page_.series(k), elements_.size() + k, numbering_.at(k));
    pageMeans_->get(k, m.means);
    return m;
  }
  // Whether the segment bound places the pair out of range.
  bool apart(const float* a, const float* b) const { return SegmentBound::squared(a, b) > limit_; }
  // The first series of [starts[q], to) within range of each of `count`
  // members, or kNone, into hits[q], found block by block: the segment
  // bound passes over the pairs certainly out of range, and the direct
  // kernel settles the rest.
  void firstInRange(const MemberRef* const* members, const std::size_t* starts, std::size_t count, std::size_t to,
                    std::size_t* hits) const;
  // Series [from, to) one after the other.
  void applyInOrder(std::size_t from, std::size_t to);
  // The series [from, to) of chunk c.
  std::size_t chunkBegin(std::size_t c) const { return c * chunk_; }
  std::size_t chunkEnd(std::size_t c) const { return std::min(page_.size(), (c + 1) * chunk_); }
  std::size_t chunkCount() const { return (page_.size() + chunk_ - 1) / chunk_; }
  // Runs scan task g of chunk c, of its members or of its series, and counts
  // it done for the chunk; the thread that ends a chunk's last task decides
  // it (advance).
  void runTask(bool members, std::size_t c, std::size_t g);
  // The scans of `count` members or series of chunk c from the `first`th on,
  // into the chunk's hits.
  void scanMembers(std::size_t c, std::size_t first, std::size_t count);
  void scanSeries(std::size_t c, std::size_t first, std::size_t count);
  // Decides chunk c, whose scans have ended, in page order; returns the
  // series its scans looked at.
  std::size_t decideChunk(std::size_t c);
  // With chunk `done` decided (kNone: none yet), applies the chunks that are
  // cheaper one series after the other and publishes the tasks of the next
  // chunk to scan, or the end.
  void advance(std::size_t done);
  // Publishes the member scans of chunk c (and its series scans when not yet
  // published), with the series scans of the kAhead chunks after it when
  // `ahead`. Returns whether chunk c has scans left, whose last one decides
  // it; false: the caller decides it now.
  bool publishChunk(std::size_t c, bool ahead);
  // Sets up the series scans of chunk c for a publication.
  void addSeriesRun(std::size_t c);
  // Makes the tasks added since the last publication, or the end, visible
  // to the threads and wakes the waiting ones.
  void publish();
  void publishEnd();
  void wakeWaiting();
  // What each thread of runInChunks does: takes published tasks, member
  // scans first, and waits for more until the end is published.
  void work();
  // Remembers the first exception of a task or step, for runInChunks.
  void fail();
  // Whether the chunks before say the next one is cheaper on all threads,
  // from the memory sizes of [from, to) summed since `aliveBefore`.
  void chooseOrder(std::int64_t aliveBefore, std::size_t from, std::size_t to);
  // The memory bound grows with the count, so it is checked at each new
  // largest count only: its first excess is met all the same.
  void joined() {
    if (++aliveCount_ > mostAlive_) {
      mostAlive_ = aliveCount_;
      onJoin_(aliveCount_);
    }
  }
  void removed(const MemberRef& m) {
    if (m.id < elements_.size()) r_.keepElement[m.id] = false;
  }

  const PageContainer& elements_;
  const PageContainer& page_;
  const PageNumbering& numbering_;
  const std::int64_t width_;
  const double r2_;
  const std::function<void(std::size_t)>& onJoin_;
  const CancelFlag cancel_;  // looked at every block of series
  const SegmentBound segments_;
  const SegmentScanKernel nearSegments_;
  SegmentColumns own_;                         // the page's means, measured without columns of the caller's
  const SegmentColumns* pageMeans_ = nullptr;  // of the page's series
  double margin_ = 0;                          // the largest margin of the means
  float limit_ = 0;                            // the segment bound's limit for r2
  // The elements alive before the next series to apply: those of the memory
  // before the page first, then the joiners of the page in page order. Ids
  // below elements_.size() are elements of the memory before the page; id
  // elements_.size() + k is series k of the page.
  std::vector<MemberRef> alive_;
  std::size_t aliveCount_ = 0;
  std::size_t mostAlive_ = 0;  // the largest aliveCount_ onJoin_ was told of
  PageJoinResult r_;
  // Scratch of the steps below, kept from chunk to chunk.
  std::vector<std::size_t> hits_;
  std::vector<std::uint32_t> removals_;
  std::vector<MemberRef> next_;
  std::vector<const float*> memberRows_;
  SegmentColumns memberColumns_;
  std::vector<GlobalIndex> memberIndices_;
  std::vector<std::uint32_t> near_;
  // The chunks of runInChunks (docs/design.md). A chunk's member scans depend
  // on the chunk before's decision, its series scans on nothing: these are
  // published kAhead chunks ahead, and a thread takes a member scan when
  // there is one, so the threads scan ahead while a chunk is being decided.
  TaskQueue memberTasks_;
  TaskQueue seriesTasks_;
  std::size_t seriesAdded_ = 0;  // chunks whose series scans were added
  std::size_t chunk_ = 0;
  int threads_ = 1;
  bool parallel_ = true;
  double lookedPerThread_ = 0;  // by the last chunk scanned on all threads, per series
  std::int64_t aliveBefore_ = 0;
  std::size_t members_ = 0;  // members of the chunk whose member scans are published
  // Each chunk's hits and scans left, in the slot c % kSlots of chunk c: the
  // series scans of the kAhead chunks after it run while a chunk is decided.
  // kPending stands for the member scans until they are published.
  static constexpr std::size_t kAhead = 2;
  static constexpr std::size_t kSlots = kAhead + 1;
  static constexpr std::int64_t kPending = std::int64_t{1} << 40;
  std::vector<std::size_t> memberHit_;
  std::vector<std::size_t> seriesHit_[kSlots];
  std::atomic<std::int64_t> left_[kSlots] = {};
  std::atomic<std::uint32_t> generation_{0};  // publications, waited on
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::mutex errorLock_;
  std::exception_ptr error_;
};

// Page series of a block of the one-after-the-other order.
constexpr std::size_t kInOrderBlock = 32;
constexpr std::size_t kScanGroup = 16;
// Members of a task: a member's scan seldom ends early, so its tasks are
// the longest of a chunk, and the chunk waits for the last of them.
constexpr std::size_t kMemberGroup = 4;
constexpr std::size_t kFirstScanBlock = 32;
constexpr std::size_t kScanBlock = 256;

void Pass::firstInRange(const MemberRef* const* members, const std::size_t* starts, std::size_t count, std::size_t to,
                        std::size_t* hits) const {
  std::uint32_t near[kScanGroup][kScanBlock];
  std::size_t found[kScanGroup];
  std::size_t zoneFrom[kScanGroup];  // each member's exclusion zone on the page: [from, to)
  std::size_t zoneTo[kScanGroup];
  std::size_t from = to;
  for (std::size_t q = 0; q < count; ++q) {
    hits[q] = kNone;
    from = std::min(from, starts[q]);
    numbering_.excluded(members[q]->index, page_.size(), zoneFrom[q], zoneTo[q]);
  }
  // Blocks grow from kFirstScanBlock to kScanBlock: a scan often ends at an
  // early series. The survivors of every member are found, and fetched,
  // before the first is compared.
  for (std::size_t size = kFirstScanBlock; from < to; from += size, size = std::min(kScanBlock, 2 * size)) {
    cancel_.check();
    const std::size_t end = std::min(to, from + size);
    for (std::size_t q = 0; q < count; ++q) {
      found[q] = 0;
      if (hits[q] != kNone || starts[q] >= end) continue;
      const std::size_t first = std::max(from, starts[q]);
      found[q] = nearSegments_(members[q]->means, *pageMeans_, first, end, limit_, near[q]);
      for (std::size_t i = 0; i < found[q]; ++i) {
        near[q][i] += static_cast<std::uint32_t>(first - from);
        fetchSeries(page_.series(from + near[q][i]), width_);
      }
    }
    for (std::size_t q = 0; q < count; ++q) {
      for (std::size_t i = 0; i < found[q]; ++i) {
        const std::size_t k = from + near[q][i];
        if (k >= zoneFrom[q] && k < zoneTo[q]) continue;
        if (distance(page_.series(k), members[q]->values, width_, true, r2_) < r2_) {
          hits[q] = k;
          break;
        }
      }
    }
  }
}

// Blocks of series one after the other: the segment means of the elements
// alive at the block's start are put in columns, which each series of the
// block scans; an element that joined within the block is told apart by
// its means alone. A hit is only marked within the block, and alive_ is
// compacted once at its end, in order: dropping each series' hits at once
// moved the memory's entries after them, for every series that removed one.
void Pass::applyInOrder(std::size_t from, std::size_t to) {
  aliveCount_ = alive_.size();
  std::vector<std::size_t>& hits = hits_;  // positions in alive_ of the members a series removes
  for (std::size_t block = from; block < to; block += kInOrderBlock) {
    cancel_.check();
    const std::size_t end = std::min(to, block + kInOrderBlock);
    const std::size_t members = alive_.size();
    memberRows_.resize(members);
    memberIndices_.resize(members);
    memberColumns_.resize(members);
    for (std::size_t p = 0; p < members; ++p) {
      alive_[p].row = p;
      memberRows_[p] = alive_[p].values;
      memberIndices_[p] = alive_[p].index;
      memberColumns_.set(p, alive_[p].means);
    }
    near_.resize(members);
    for (std::size_t k = block; k < end; ++k) {
      r_.aliveSum += static_cast<std::int64_t>(aliveCount_);
      hits.clear();
      const GlobalIndex index = numbering_.at(k);
      float means[kSegments];
      pageMeans_->get(k, means);
      const std::size_t found = nearSegments_(means, memberColumns_, 0, members, limit_, near_.data());
      for (std::size_t i = 0; i < found; ++i) {
        const std::size_t row = near_[i];
        if (alive_[row].row == MemberRef::kGone || numbering_.excludes(index, memberIndices_[row])) continue;
        if (distance(page_.series(k), memberRows_[row], width_, true, r2_) < r2_) hits.push_back(row);
      }
      for (std::size_t p = members; p < alive_.size(); ++p) {
        const MemberRef& m = alive_[p];
        if (m.row == MemberRef::kGone || numbering_.excludes(index, m.index) || apart(means, m.means)) continue;
        if (distance(page_.series(k), m.values, width_, true, r2_) < r2_) hits.push_back(p);
      }
      if (hits.empty()) {
        alive_.push_back(pageMember(k));
        joined();
        continue;
      }
      for (const std::size_t p : hits) {
        removed(alive_[p]);
        alive_[p].row = MemberRef::kGone;
      }
      aliveCount_ -= hits.size();
    }
    std::erase_if(alive_, [](const MemberRef& m) { return m.row == MemberRef::kGone; });
  }
  for (MemberRef& m : alive_) m.row = MemberRef::kNoRow;
}

// The first series in range of every element and of every series of the
// chunk, found independently on all threads, decide the chunk in one pass in
// page order, with the memory and figures of the plain order (docs/design.md).
void Pass::scanMembers(std::size_t c, std::size_t first, std::size_t count) {
  const MemberRef* refs[kScanGroup];
  std::size_t starts[kScanGroup];
  for (std::size_t q = 0; q < count; ++q) {
    refs[q] = &alive_[first + q];
    starts[q] = chunkBegin(c);
  }
  firstInRange(refs, starts, count, chunkEnd(c), memberHit_.data() + first);
}

void Pass::scanSeries(std::size_t c, std::size_t first, std::size_t count) {
  MemberRef chunkSeries[kScanGroup];
  const MemberRef* refs[kScanGroup];
  std::size_t starts[kScanGroup];
  const std::size_t k0 = chunkBegin(c) + first;
  for (std::size_t q = 0; q < count; ++q) {
    chunkSeries[q] = pageMember(k0 + q);
    refs[q] = &chunkSeries[q];
    starts[q] = k0 + q + 1;
  }
  firstInRange(refs, starts, count, chunkEnd(c), seriesHit_[c % kSlots].data() + first);
}

void Pass::runTask(bool members, std::size_t c, std::size_t g) {
  try {
    if (members) {
      const std::size_t first = g * kMemberGroup;
      scanMembers(c, first, std::min(members_, first + kMemberGroup) - first);
    } else {
      const std::size_t first = g * kScanGroup;
      scanSeries(c, first, std::min(chunkEnd(c) - chunkBegin(c), first + kScanGroup) - first);
    }
  } catch (...) {
    fail();
  }
  if (left_[c % kSlots].fetch_sub(1, std::memory_order_acq_rel) == 1) advance(c);
}

std::size_t Pass::decideChunk(std::size_t c) {
  const std::size_t from = chunkBegin(c);
  const std::size_t to = chunkEnd(c);
  const std::size_t members = alive_.size();
  const std::vector<std::size_t>& seriesHit = seriesHit_[c % kSlots];
  std::size_t looked = 0;  // series the scans went through
  removals_.assign(to - from, 0);
  next_.clear();
  for (std::size_t s = 0; s < members; ++s) {
    if (memberHit_[s] == kNone) {
      next_.push_back(alive_[s]);
      looked += to - from;
    } else {
      ++removals_[memberHit_[s] - from];
      removed(alive_[s]);
      looked += memberHit_[s] + 1 - from;
    }
  }
  aliveCount_ = members;
  for (std::size_t k = from; k < to; ++k) {
    const std::size_t hit = seriesHit[k - from];
    looked += (hit == kNone ? to : hit + 1) - (k + 1);
    r_.aliveSum += static_cast<std::int64_t>(aliveCount_);
    if (removals_[k - from] > 0) {
      aliveCount_ -= removals_[k - from];
      continue;
    }
    if (hit == kNone) {
      next_.push_back(pageMember(k));
    } else {
      ++removals_[hit - from];
    }
    joined();
  }
  alive_.swap(next_);
  return looked;
}

void Pass::chooseOrder(std::int64_t aliveBefore, std::size_t from, std::size_t to) {
  const double inOrder = static_cast<double>(r_.aliveSum - aliveBefore) / static_cast<double>(to - from) + 1;
  parallel_ = lookedPerThread_ + static_cast<double>(kChunkCost) / static_cast<double>(chunk_) < inOrder;
}

void Pass::advance(std::size_t done) {
  try {
    std::size_t c = done;
    for (;;) {
      if (failed_.load(std::memory_order_acquire)) break;
      if (c != kNone) {
        const std::size_t size = chunkEnd(c) - chunkBegin(c);
        lookedPerThread_ = static_cast<double>(decideChunk(c)) / threads_ / static_cast<double>(size);
        chooseOrder(aliveBefore_, chunkBegin(c), chunkEnd(c));
      }
      std::size_t next = c == kNone ? 0 : c + 1;
      // A chunk whose series scans run already is scanned on all threads.
      while (seriesAdded_ <= next && next < chunkCount() && !parallel_) {
        const std::int64_t aliveBefore = r_.aliveSum;
        applyInOrder(chunkBegin(next), chunkEnd(next));
        chooseOrder(aliveBefore, chunkBegin(next), chunkEnd(next));
        ++next;
      }
      if (next >= chunkCount()) break;
      if (publishChunk(next, parallel_)) return;  // the end of its last scan decides it
      c = next;                                   // nothing of it left to scan: decided here
    }
  } catch (...) {
    fail();
  }
  publishEnd();
}

void Pass::addSeriesRun(std::size_t c) {
  const std::size_t size = chunkEnd(c) - chunkBegin(c);
  const std::uint64_t tasks = (size + kScanGroup - 1) / kScanGroup;
  seriesHit_[c % kSlots].assign(size, kNone);
  left_[c % kSlots].store(static_cast<std::int64_t>(tasks) + kPending, std::memory_order_relaxed);
  seriesTasks_.add(c, tasks);
  seriesAdded_ = c + 1;
}

bool Pass::publishChunk(std::size_t c, bool ahead) {
  aliveBefore_ = r_.aliveSum;
  members_ = alive_.size();
  memberHit_.assign(members_, kNone);
  const std::uint64_t memberTasks = (members_ + kMemberGroup - 1) / kMemberGroup;
  if (seriesAdded_ <= c) addSeriesRun(c);
  if (memberTasks > 0) memberTasks_.add(c, memberTasks);
  while (ahead && seriesAdded_ < std::min(chunkCount(), c + 1 + kAhead)) addSeriesRun(seriesAdded_);
  publish();
  // The last step here: once the member scans are counted, the scan that
  // ends the chunk decides it, and may be running on another thread.
  const auto pending = static_cast<std::int64_t>(memberTasks) - kPending;
  return left_[c % kSlots].fetch_add(pending, std::memory_order_acq_rel) + pending != 0;
}

void Pass::publish() {
  memberTasks_.publish();
  seriesTasks_.publish();
  wakeWaiting();
}

void Pass::publishEnd() {
  stop_.store(true, std::memory_order_release);
  wakeWaiting();
}

void Pass::wakeWaiting() {
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
}

void Pass::fail() {
  const std::lock_guard<std::mutex> lock(errorLock_);
  if (!error_) error_ = std::current_exception();
  failed_.store(true, std::memory_order_release);
}

void Pass::work() {
  for (;;) {
    const std::uint32_t seen = generation_.load(std::memory_order_acquire);
    std::size_t c = 0;
    std::size_t g = 0;
    if (memberTasks_.take(c, g)) {
      runTask(true, c, g);
    } else if (seriesTasks_.take(c, g)) {
      runTask(false, c, g);
    } else if (stop_.load(std::memory_order_acquire)) {
      return;
    } else {
      generation_.wait(seen, std::memory_order_acquire);
    }
  }
}

// Each chunk is compared on all threads or one series after the other,
// whichever the last chunks' costs (series looked at) say is cheaper.
void Pass::runInChunks(std::size_t chunk, int threads) {
  chunk_ = chunk;
  threads_ = threads;
  advance(kNone);
  if (!stop_.load(std::memory_order_acquire)) {
#pragma omp parallel num_threads(threads)
    work();
  }
  if (error_) std::rethrow_exception(error_);
}

// Copies `from` into `to` on all threads when `parallel`: its memory is
// fresh, and a first write of fresh memory is slow on one thread.
void copyColumns(const SegmentColumns& from, SegmentColumns& to, bool parallel) {
  to.resize(from.size());
  to.margin = from.margin;
  const float* in = from.values.data();
  float* out = to.values.data();
  const auto n = static_cast<std::int64_t>(from.values.size());
#pragma omp parallel for schedule(static) if (parallel)
  for (std::int64_t i = 0; i < n; ++i) out[i] = in[i];
}

}  // namespace

PageJoinResult joinPage(const PageContainer& elements, const std::vector<GlobalIndex>& elementIndices,
                        const PageContainer& page, const PageNumbering& numbering, double r2, int threads,
                        const std::function<void(std::size_t alive)>& onJoin, SegmentColumns* means,
                        const SegmentColumns* known, CancelFlag cancel, SegmentColumns* scratch) {
  const std::size_t n = page.size();
  const std::size_t t = static_cast<std::size_t>(std::max(1, threads));
  const std::size_t chunk = kChunkPerThread * t;
  const bool parallel = t > 1 && n >= 2 * t && n * (elements.size() + 1) >= kMinParallelComparisons;
  Pass pass(elements, elementIndices, page, numbering, r2, onJoin, cancel);
  pass.measure(parallel, known, means != nullptr ? means : scratch);
  if (means != nullptr && known != nullptr) copyColumns(*known, *means, parallel);
  if (parallel) {
    pass.runInChunks(chunk, threads);
  } else {
    pass.runInOrder();
  }
  return pass.result();
}

MainMemory::MainMemory(const char* folder, double threshold, int numPages, int distType, std::int64_t len,
                       std::int64_t width, std::int64_t maxMemory, Console& console, Ranks& ranks)
    : folder(folder),
      threshold(threshold),
      numPages(numPages),
      distType(distType),
      len(len),
      width(width),
      maxMemory(maxMemory),
      console(console),
      ranks(ranks),
      share(pageShareOf(numPages, ranks.rank(), ranks.size())) {}

void MainMemory::buildMemory() {
  const Stopwatch clock;
  console.line("In build memory....");
  // A later rank checks its pages against the database's first series line.
  if (share.first > 0 && !window.on()) dbWidth = peekDatabaseWidth(folder, share.first);
  FirstPassShare mine;
  PagePass pass("Phase 1", folder, numPages, listener);
  pass.ledger = ledger;
  pass.memory = memoryPages;
  lastPage.release();
  const bool keepLast = keepLastPage && !window.on() && ranks.size() == 1;
  // Indices count from the share's first series until the merge.
  pass.onlyShare(share, 0);
  pass.pageLine = [this](std::int64_t k, bool read) {
    if (read) {
      console.line("---Building MainMemory: page#", k + 1, " of ", numPages, " .... len=", len, "; width=", width);
    } else {
      console.line("---Building MainMemory: page#", k + 1, " of ", numPages);
    }
  };
  // The sketches of the pages, for the second pass: where each series line
  // starts, from the page's load, and the means the step measures. An
  // array's pages have no lines: their sketches hold the means alone.
  const bool sketching = sketches != nullptr && !window.on() && ranks.size() == 1;
  const bool lineStarts = memoryPages == nullptr;
  SeriesStarts starts;
  SegmentColumns means;
  if (sketches != nullptr) sketches->clear();
  // The segment means of each page are measured as it is parsed.
  SegmentColumns measured;
  SegmentMeasure measure(measured);
  const PageSource source = pass.source();
  std::uint64_t bytes = 0;  // of the page just loaded
  // The sketches may take as much memory as the first page's values, or 16
  // MiB when that is more. An array is in memory whole already: its pages'
  // means (16 floats a series) may take a quarter of its values' bytes as
  // floats, all of them for series of 64 values or more.
  const auto sketchBudget = [&](const PageContainer& first) {
    if (memoryPages != nullptr) {
      const auto values = static_cast<std::size_t>(memoryPages->rows) * static_cast<std::size_t>(memoryPages->width);
      return std::max(values * sizeof(float) / 4, kMinSketchBudget);
    }
    return std::max(first.bytes(), kMinSketchBudget);
  };
  const auto load = [&](std::int64_t k, GlobalIndex, PageContainer& page, GlobalIndex& series) {
    bytes = source.load(k, page, len, width, dbWidth, sketching ? &starts : nullptr, &measure);
    series = static_cast<GlobalIndex>(page.size());
    return bytes;
  };
  const auto work = [&](const PageContainer& page, std::int64_t k, const PageNumbering& numbering) {
    pageNumber = k;
    if (sketching && k == share.first) sketches->setBudget(sketchBudget(page));
    const bool sketch = sketching && sketches->fits(page.size(), lineStarts);
    const SegmentColumns* known = measure.finish(page.size(), page.width());
    processPage(page, numbering, sketch && known == nullptr ? &means : nullptr, known);
    // The sketch takes the means; the next page's are measured anew.
    if (sketch && known != nullptr) means = std::move(measured);
    *memOut << memSizePerPage.back() << " " << avrComparisonsPerPage.back();
    memOut->endLine();
    if (!sketch) return;
    // The values too, when they fit and are of a form kept exactly; not the
    // last page's, which the second pass may find in memory, nor an array's.
    CompactValues values;
    if (lineStarts && k + 1 < share.last && sketches->fitsWithValues(page.size(), page.width()))
      compactValues(page.series(0), page.size(), page.width(), values);
    sketches->keep(k, std::move(means), std::move(starts), page.width(), std::move(values));
  };
  const auto blockLine = [this](std::int64_t k, GlobalIndex windows) {
    console.line("---Building MainMemory: block#", k + 1, " .... windows=", windows, "; width=", window.shape.length);
  };
  try {
    if (window.on()) {
      pass.pageLine = nullptr;
      mine.seriesCount = windowEach(
          pass, window,
          [&](const PageContainer& block, std::int64_t k, const PageNumbering& numbering) {
            if (!window.share.divided) blockLine(k, static_cast<GlobalIndex>(block.size()));
            work(block, k, numbering);
          },
          &mine.skipped);
    } else {
      mine.seriesCount = pass.loadEach(
          len, width, dbWidth, ShapeReset::kBeforeEachLoad,
          [&](PageContainer& page, std::int64_t k, GlobalIndex offset) {
            mine.lens.push_back(len);
            mine.widths.push_back(width);
            work(page, k, offset);
            // The last page stays for the second pass, which may scan it first.
            if (keepLast && k == numPages - 1) {
              std::swap(lastPage.page, page);
              lastPage.k = k;
              lastPage.offset = offset;
              lastPage.bytes = bytes;
            }
          },
          load);
    }
  } catch (const MemoryBoundError& e) {
    if (!cutOnEveryRank || ranks.size() == 1) throw;
    // The other ranks learn of it in the merge.
    mine.cut = e.what();
    releasePage(elements);
    elementIndices.clear();
  }
  pass.end();
  if (window.share.divided) writeBlockLines(pass, ranks, blockLine);
  windowCount = mine.seriesCount;
  windowsSkipped = mine.skipped;
  mine.dbWidth = dbWidth;
  mergeFirstPass(*this, mine);
  // Rank 0 tells of the windows skipped in the whole recording, once a run
  // however many rounds it has.
  if (windowsSkipped > 0 && !skipsTold && ranks.rank() == 0) {
    console.notice(windowsSkipped, " of ", windowCount, " windows hold a missing value and are skipped");
  }
  if (windowsSkipped > 0) skipsTold = true;
  const double seconds = clock.seconds();
  const auto endSize = static_cast<std::int64_t>(elements.size());
  console.line("(BuildMemory)Time spent: ", seconds);
  console.line("End memmory size = ", endSize);
  *logOut << "(BuildMemory)Time spent: " << seconds << "sec.";
  logOut->endLine();
  *logOut << "End memmory size = " << endSize;
  logOut->endLine();
}

void MainMemory::processPage(const PageContainer& page, const PageNumbering& numbering, SegmentColumns* means,
                             const SegmentColumns* known) {
  const std::int64_t pageWidth = page.width();
  const PageJoinResult r = joinPage(
      elements, elementIndices, page, numbering, threshold * threshold, threadCount(),
      [this, pageWidth](std::size_t alive) { checkMemoryBound(alive, pageWidth); }, means, known,
      cancelFlagOf(listener), &measured);
  std::size_t out = 0;
  for (std::size_t p = 0; p < elementIndices.size(); ++p) {
    if (r.keepElement[p]) elementIndices[out++] = elementIndices[p];
  }
  elementIndices.resize(out);
  elements.keepOnly(r.keepElement);
  if (elements.empty() && !r.joined.empty() && elements.width() != pageWidth)
    elements.reset(pageWidth, r.joined.size());
  for (const std::size_t k : r.joined) {
    elements.append(page.series(k));
    elementIndices.push_back(numbering.at(k));
  }
  const std::int64_t count = static_cast<std::int64_t>(page.size());
  avrComparisonsPerPage.push_back(count == 0 ? 0 : r.aliveSum / count);
  memSizePerPage.push_back(static_cast<std::int64_t>(elements.size()));
}

std::int64_t MainMemory::candidateBytes(std::size_t count, std::int64_t width) {
  const std::int64_t perElement = bytesOf(width, sizeof(float)) + std::int64_t{sizeof(GlobalIndex)};
  return bytesOf(static_cast<std::int64_t>(count), perElement);
}

void MainMemory::checkMemoryBound(std::size_t count, std::int64_t width) const {
  const std::int64_t held = candidateBytes(count, width);
  if (held <= maxMemory) return;
  std::ostringstream r;
  r << threshold;
  std::string message = "the candidate memory holds ";
  message += std::to_string(count);
  message += " series (";
  message += mibText(held);
  if (window.on()) {
    message += ") during block ";
    message += std::to_string(pageNumber + 1);
  } else {
    message += ") during page ";
    message += std::to_string(pageNumber + 1);
    message += " of ";
    message += std::to_string(numPages);
  }
  throwAboveMemoryBound(message, maxMemory, "-r " + r.str() + " is too small; estimate one with -t 0");
}

}  // namespace vintrel
