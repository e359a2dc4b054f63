#include "base/threads.h"

#include <pthread.h>

#include <atomic>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace vintrel {

namespace {
// Process-wide, as the OpenMP runtime's one pool of threads is: the parallel
// steps deep in the passes read it, a run sets it for its length
// (ThreadCountScope), and the library's searches take turns.
int gThreads = 0;  // 0: the default
}  // namespace

int threadCount() {
#ifdef _OPENMP
  return gThreads > 0 ? gThreads : omp_get_num_procs();
#else
  return 1;
#endif
}

int threadNumber() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

void setThreadCount(int n) {
  gThreads = n > 0 ? n : 0;
#ifdef _OPENMP
  omp_set_num_threads(threadCount());
#endif
}

namespace {

void* waitForRelease(void* gate) {
  auto& released = *static_cast<std::atomic<bool>*>(gate);
  while (!released.load(std::memory_order_acquire)) released.wait(false, std::memory_order_acquire);
  return nullptr;
}

// Starts n - 1 threads as the OpenMP runtime would (default attributes) and
// holds them until all are started, then ends them. Returns 0, or the error
// of the first that could not be started. The threads are let go all at
// once, not one after the other through a mutex.
int tryThreads(int n) {
  std::atomic<bool> released{false};
  std::vector<pthread_t> started;
  int err = 0;
  for (int i = 1; i < n && err == 0; ++i) {
    pthread_t t;
    err = pthread_create(&t, nullptr, waitForRelease, &released);
    if (err == 0) started.push_back(t);
  }
  released.store(true, std::memory_order_release);
  released.notify_all();
  for (const pthread_t t : started) pthread_join(t, nullptr);
  return err;
}

}  // namespace

int startThreads() {
  const int n = threadCount();
  if (n <= 1) return 0;
  // The OpenMP runtime ends the process with its own message when it cannot
  // start a thread: try first, then let it start its threads, which it keeps.
  if (const int err = tryThreads(n)) {
    setThreadCount(1);
    return err;
  }
#ifdef _OPENMP
  // A region with nothing in it would be left out by the compiler.
#pragma omp parallel num_threads(n)
  { (void)omp_get_thread_num(); }
#endif
  return 0;
}

ThreadCountScope::ThreadCountScope(int n) : earlier_(gThreads) { setThreadCount(n); }

ThreadCountScope::~ThreadCountScope() { setThreadCount(earlier_); }

}  // namespace vintrel
