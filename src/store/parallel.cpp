#include "store/parallel.h"

#include <algorithm>
#include <cstring>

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

std::vector<const char*> splitAtLines(const char* first, const char* last, std::size_t parts) {
  std::vector<const char*> bounds{first};
  const std::size_t bytes = static_cast<std::size_t>(last - first);
  parts = std::max<std::size_t>(1, parts);
  for (std::size_t i = 1; i < parts; ++i) {
    const char* at = first + bytes / parts * i;
    if (at <= bounds.back()) continue;
    const char* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(last - at)));
    if (nl == nullptr || nl + 1 >= last) break;
    if (nl + 1 > bounds.back()) bounds.push_back(nl + 1);
  }
  if (bounds.back() != last || bounds.size() == 1) bounds.push_back(last);
  return bounds;
}

std::size_t textParts(std::size_t bytes) {
  // Many more parts than threads, so that the threads finish at about the
  // same time however the parts' speeds differ; each part still long enough
  // that taking it costs nothing next to parsing it.
  constexpr std::size_t kMinParallelBytes = std::size_t{4} << 20;
  constexpr std::size_t kMinPart = std::size_t{256} << 10;
  constexpr std::size_t kPartsPerThread = 16;
  const std::size_t threads = static_cast<std::size_t>(threadCount());
  if (threads <= 1 || bytes < kMinParallelBytes) return 1;
  return std::min(threads * kPartsPerThread, bytes / kMinPart);
}

}  // namespace vintrel
