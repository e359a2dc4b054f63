/*
 * Measures how integer throughput grows with the thread count by running the same loop on every
 * thread of a team. Registration captures a thread setting in each case, runCores turns it into a
 * team size, and each thread then steps its own chains from its own seed.
 */
#include "bench/machine_bench.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "base/threads.h"

namespace vintrel::bench {

namespace {

// Steps per thread and iteration, split over the chains: 8 chains take 2,500,000 rounds each. A
// chain count that does not divide it would make the reported items too high.
constexpr std::int64_t kSteps = 20'000'000;

// One step of a 64-bit linear congruential generator with an xorshift.
inline std::uint64_t step(std::uint64_t x) {
  x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  return x ^ (x >> 13);
}

template <int Chains>
std::uint64_t runChains(std::uint64_t seed) {
  std::uint64_t x[Chains];
  for (int j = 0; j < Chains; ++j) x[j] = seed + static_cast<std::uint64_t>(j);
  for (std::int64_t i = 0; i < kSteps / Chains; ++i) {
    for (int j = 0; j < Chains; ++j) x[j] = step(x[j]);
  }
  // Summing every chain keeps all their results in use, so the compiler cannot drop any.
  std::uint64_t sum = 0;
  for (int j = 0; j < Chains; ++j) sum += x[j];
  return sum;
}

template <int Chains>
void runCores(benchmark::State& state, int threads) {
  // A setting of 0 means the default thread count.
  const int n = threads == 1 ? 1 : threadCount();
  for (auto _ : state) {
    std::uint64_t sum = 0;
#pragma omp parallel num_threads(n) reduction(+ : sum)
    {
#ifdef _OPENMP
      const auto me = static_cast<std::uint64_t>(omp_get_thread_num());
#else
      const std::uint64_t me = 0;
#endif
      sum += runChains<Chains>(me + 1);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSteps * n);
}

template <int Chains>
void registerAt(const char* name) {
  for (int threads : {1, 0}) {
    std::string label = name;
    label += threads == 1 ? "/threads:1" : "/threads:default";
    benchmark::RegisterBenchmark(label.c_str(), [threads](benchmark::State& s) { runCores<Chains>(s, threads); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

void registerMachineBenchmarks() {
  registerAt<1>("cores/chain");
  registerAt<8>("cores/chains8");
}

}  // namespace vintrel::bench
