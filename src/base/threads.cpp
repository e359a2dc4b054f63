#include "base/threads.h"

#ifdef _OPENMP
#include <omp.h>
#endif

namespace vintrel {

namespace {
int gThreads = 0;  // 0: the default
}

int threadCount() {
#ifdef _OPENMP
  return gThreads > 0 ? gThreads : omp_get_num_procs();
#else
  return 1;
#endif
}

void setThreadCount(int n) {
  gThreads = n > 0 ? n : 0;
#ifdef _OPENMP
  omp_set_num_threads(threadCount());
#endif
}

ThreadCountScope::ThreadCountScope(int n) : earlier_(gThreads) { setThreadCount(n); }

ThreadCountScope::~ThreadCountScope() { setThreadCount(earlier_); }

}  // namespace vintrel
