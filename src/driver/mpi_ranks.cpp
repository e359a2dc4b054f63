#include "driver/mpi_ranks.h"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/interrupt.h"
#include "io/report_file.h"

namespace vintrel {

namespace {

// Bytes or records one MPI call moves at most: its counts are ints.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

void check(int code, const char* what) {
  if (code == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  throw VintrelError(std::string("MPI ") + what + " failed: " + std::string(text, static_cast<std::size_t>(length)));
}

// One neighbour record as the reduction moves it.
struct Record {
  double dist;
  GlobalIndex index;
};

void lowerRecords(void* in, void* inout, int* count, MPI_Datatype*) {
  const auto* other = static_cast<const Record*>(in);
  auto* mine = static_cast<Record*>(inout);
  for (int i = 0; i < *count; ++i) lowerNeighbour(mine[i].dist, mine[i].index, other[i].dist, other[i].index);
}

// Sends rank `root`'s bytes [0, n) to every rank in calls of at most kMaxChunk.
void broadcastBytes(char* bytes, std::size_t n, int root) {
  for (std::size_t at = 0; at < n; at += kMaxChunk) {
    const std::size_t part = std::min(kMaxChunk, n - at);
    check(MPI_Bcast(bytes + at, static_cast<int>(part), MPI_BYTE, root, MPI_COMM_WORLD), "broadcast");
  }
}

// The messages of the job's end, on a communicator of their own.
constexpr int kDropTag = 1;                                 // to rank 0: remove the report temporaries
constexpr int kDroppedTag = 2;                              // from rank 0: gone, and no report will be replaced
constexpr auto kDroppedWait = std::chrono::seconds(5);      // for rank 0's answer
constexpr auto kTellWait = std::chrono::milliseconds(100);  // for rank 0's messages to leave
constexpr auto kListenPause = std::chrono::milliseconds(10);
constexpr auto kEndWait = std::chrono::seconds(10);  // for rank 0's MPI_Abort

// What the signal watcher needs to send the ask: the communicator while MPI
// runs (MPI_COMM_NULL before and after). The mutex keeps MPI from ending
// while the watcher uses it.
struct EndChannel {
  std::mutex mutex;
  MPI_Comm comm = MPI_COMM_NULL;
};

EndChannel& endChannel() {
  static EndChannel* channel = new EndChannel;  // never destroyed: the watcher may use it during exit
  return *channel;
}

// Process-wide as the interrupt watcher that reads it is.
std::atomic<bool> gReportsDropped{false};  // rank 0 said so

// Asks rank 0 to remove its report temporaries and waits for its answer, at
// most kDroppedWait. Requests still open are left to the end of the process.
void waitForDroppedReports(MPI_Comm comm) {
  if (gReportsDropped.load()) return;
  static char none = 0;  // no byte is moved; the requests may outlive the call
  MPI_Request ask;
  MPI_Request answer;
  if (MPI_Isend(&none, 0, MPI_BYTE, 0, kDropTag, comm, &ask) != MPI_SUCCESS) return;
  if (MPI_Irecv(&none, 0, MPI_BYTE, 0, kDroppedTag, comm, &answer) != MPI_SUCCESS) return;
  const auto until = std::chrono::steady_clock::now() + kDroppedWait;
  int done = 0;
  while (MPI_Test(&answer, &done, MPI_STATUS_IGNORE) == MPI_SUCCESS && done == 0 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (done != 0) gReportsDropped.store(true);
}

// Rank 0 tells every later rank that its report temporaries are gone, so
// that none waits for an answer from a rank 0 that ends. Waits a little for
// the messages to leave.
void tellReportsDropped(MPI_Comm comm) {
  static char none = 0;
  int size = 1;
  MPI_Comm_size(comm, &size);
  std::vector<MPI_Request> told;
  for (int r = 1; r < size; ++r) {
    MPI_Request request;
    if (MPI_Isend(&none, 0, MPI_BYTE, r, kDroppedTag, comm, &request) == MPI_SUCCESS) told.push_back(request);
  }
  const auto until = std::chrono::steady_clock::now() + kTellWait;
  int done = 0;
  while (MPI_Testall(static_cast<int>(told.size()), told.data(), &done, MPI_STATUSES_IGNORE) == MPI_SUCCESS &&
         done == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The signal watcher's last step: on rank 0 (its temporaries removed) tell
// the others, on a later rank wait for rank 0. The job is ending: what MPI
// may still say meanwhile about ranks already gone (a copy from one that
// ended) would only add lines to the one the user must see, so standard
// error goes to /dev/null first.
void settleReportsOnSignal() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  EndChannel& channel = endChannel();
  std::lock_guard lock(channel.mutex);
  if (channel.comm == MPI_COMM_NULL) return;
  int rank = 0;
  MPI_Comm_rank(channel.comm, &rank);
  if (rank == 0) {
    tellReportsDropped(channel.comm);
  } else {
    waitForDroppedReports(channel.comm);
  }
}

// A thread with a small stack of its own (the default one follows the stack
// limit, which may be too large to be mapped for a thread).
int startThread(pthread_t& thread, void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{1} << 20);
  const int err = pthread_create(&thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return err;
}

}  // namespace

MpiRanks::MpiRanks(int& argc, char**& argv) {
  int provided = 0;
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided) != MPI_SUCCESS) {
    throw VintrelError("MPI could not start");
  }
  // Failures come back as codes, which check() turns into errors.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  // Without threads that may call MPI the job ends as mpirun ends it.
  if (provided < MPI_THREAD_MULTIPLE || size_ == 1) return;
  MPI_Comm comm = MPI_COMM_NULL;
  check(MPI_Comm_dup(MPI_COMM_WORLD, &comm), "communicator copy");
  endChannel().comm = comm;
  if (rank_ == 0) {
    if (const int err = startThread(listener_, &MpiRanks::listen, this)) {
      throwSystemError("cannot start a thread", err);
    }
    listening_ = true;
  }
  beforeInterruptEnds(&settleReportsOnSignal);
}

MpiRanks::~MpiRanks() {
  EndChannel& channel = endChannel();
  {
    std::lock_guard lock(channel.mutex);
    if (listening_) {
      ending_.store(true);
      pthread_join(listener_, nullptr);
    }
    if (channel.comm != MPI_COMM_NULL) MPI_Comm_free(&channel.comm);
    channel.comm = MPI_COMM_NULL;
  }
  MPI_Finalize();
}

void* MpiRanks::listen(void* self) {
  auto* ranks = static_cast<MpiRanks*>(self);
  const MPI_Comm comm = endChannel().comm;
  static char none = 0;
  while (!ranks->ending_.load()) {
    int asked = 0;
    MPI_Status status;
    if (MPI_Iprobe(MPI_ANY_SOURCE, kDropTag, comm, &asked, &status) != MPI_SUCCESS) break;
    if (asked == 0) {
      std::this_thread::sleep_for(kListenPause);
      continue;
    }
    MPI_Recv(&none, 0, MPI_BYTE, status.MPI_SOURCE, kDropTag, comm, MPI_STATUS_IGNORE);
    // From here no report is created or replaced: the job is ending.
    discardReportsOnSignal();
    MPI_Request answer;
    if (MPI_Isend(&none, 0, MPI_BYTE, status.MPI_SOURCE, kDroppedTag, comm, &answer) == MPI_SUCCESS) {
      MPI_Request_free(&answer);
    }
  }
  return nullptr;
}

std::vector<std::string> MpiRanks::allGather(const std::string& mine) {
  std::vector<unsigned long long> sizes(static_cast<std::size_t>(size_));
  unsigned long long mySize = mine.size();
  check(MPI_Allgather(&mySize, 1, MPI_UNSIGNED_LONG_LONG, sizes.data(), 1, MPI_UNSIGNED_LONG_LONG, MPI_COMM_WORLD),
        "all-gather");
  std::vector<std::string> all(sizes.size());
  unsigned long long total = 0;
  for (std::size_t r = 0; r < sizes.size(); ++r) {
    all[r].resize(sizes[r]);
    total += sizes[r];
  }
  if (total <= INT_MAX) {
    std::vector<int> counts(sizes.size());
    std::vector<int> displacements(sizes.size());
    std::string joined(total, '\0');
    int at = 0;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      counts[r] = static_cast<int>(sizes[r]);
      displacements[r] = at;
      at += counts[r];
    }
    check(MPI_Allgatherv(mine.data(), static_cast<int>(mine.size()), MPI_BYTE, joined.data(), counts.data(),
                         displacements.data(), MPI_BYTE, MPI_COMM_WORLD),
          "all-gather");
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      all[r].assign(joined, static_cast<std::size_t>(displacements[r]), sizes[r]);
    }
    return all;
  }
  // Beyond what one call's int counts reach: each rank's bytes in turn.
  for (std::size_t r = 0; r < sizes.size(); ++r) {
    if (static_cast<int>(r) == rank_) all[r] = mine;
    broadcastBytes(all[r].data(), all[r].size(), static_cast<int>(r));
  }
  return all;
}

void MpiRanks::broadcast(std::string& bytes) {
  unsigned long long n = bytes.size();
  check(MPI_Bcast(&n, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD), "broadcast");
  bytes.resize(n);
  broadcastBytes(bytes.data(), bytes.size(), 0);
}

void MpiRanks::minNeighbours(std::vector<double>& dists, std::vector<GlobalIndex>& indices) {
  static_assert(sizeof(Record) == 16);
  std::vector<Record> records(dists.size());
  for (std::size_t p = 0; p < records.size(); ++p) records[p] = {dists[p], indices[p]};
  MPI_Datatype type;
  check(MPI_Type_contiguous(static_cast<int>(sizeof(Record)), MPI_BYTE, &type), "type creation");
  MPI_Type_commit(&type);
  MPI_Op op;
  MPI_Op_create(&lowerRecords, /*commute=*/1, &op);
  int code = MPI_SUCCESS;
  for (std::size_t at = 0; at < records.size() && code == MPI_SUCCESS; at += kMaxChunk) {
    const std::size_t part = std::min(kMaxChunk, records.size() - at);
    code = MPI_Allreduce(MPI_IN_PLACE, records.data() + at, static_cast<int>(part), type, op, MPI_COMM_WORLD);
  }
  MPI_Op_free(&op);
  MPI_Type_free(&type);
  check(code, "reduction");
  for (std::size_t p = 0; p < records.size(); ++p) {
    dists[p] = records[p].dist;
    indices[p] = records[p].index;
  }
}

void MpiRanks::endOnEveryRank(int status, const std::string& line) {
  std::cout.flush();
  const MPI_Comm comm = endChannel().comm;
  if (rank_ == 0) {
    if (comm != MPI_COMM_NULL || size_ == 1) abortAll(status, line);
    std::cerr << line << std::endl;
    return;
  }
  if (comm == MPI_COMM_NULL) return;
  waitForDroppedReports(comm);
  // Rank 0's MPI_Abort is on its way; should it not come, end all the same.
  std::this_thread::sleep_for(kEndWait);
  std::_Exit(status);
}

void MpiRanks::abortAll(int status, const std::string& line) {
  std::cout.flush();
  std::cerr << line << std::endl;
  // Rank 0 drops its reports (if the error left any) and tells the others; a
  // later rank waits for rank 0 to do so.
  if (const MPI_Comm comm = endChannel().comm; comm != MPI_COMM_NULL) {
    if (rank_ == 0) {
      discardReportsOnSignal();
      tellReportsDropped(comm);
    } else {
      waitForDroppedReports(comm);
    }
  }
  MPI_Abort(MPI_COMM_WORLD, status);
  std::_Exit(status);
}

}  // namespace vintrel
