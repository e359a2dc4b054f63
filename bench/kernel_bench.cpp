#include "bench/kernel_bench.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/random_source.h"
#include "kernels/kernels.h"

namespace vintrel::bench {

namespace {

constexpr std::int64_t kLength = 128;
// 1024 pairs of 128 floats: 1 MiB, so the kernel reads from all over the
// caches rather than from one line.
constexpr std::size_t kPairs = 1024;

// Pairs of random-walk series from a few shapes, as in a database, with the
// bounds that make the scalar reference stop about a quarter of the way.
struct PairPool {
  std::vector<float> a, b;
  std::vector<double> bound;        // sum of the first quarter of the terms
  std::vector<std::int64_t> terms;  // terms the scalar reference sums under that bound

  PairPool() {
    RandomSource rng(7);
    std::vector<double> shape(kLength);
    a.resize(kPairs * kLength);
    b.resize(kPairs * kLength);
    for (std::size_t p = 0; p < kPairs; ++p) {
      double value = 0.0;
      for (double& v : shape) v = (value += rng.gauss());
      for (std::int64_t i = 0; i < kLength; ++i) {
        a[p * kLength + i] = static_cast<float>(shape[i] + 0.4 * rng.gauss());
        b[p * kLength + i] = static_cast<float>(shape[i] + 0.4 * rng.gauss());
      }
      double sum = 0.0;
      for (std::int64_t i = 0; i < kLength / 4; ++i) {
        const double d = static_cast<double>(a[p * kLength + i]) - static_cast<double>(b[p * kLength + i]);
        sum += d * d;
      }
      bound.push_back(sum);
      // The scalar reference stops before the first term at which the
      // running sum is strictly above the bound.
      double run = 0.0;
      std::int64_t n = 0;
      while (n < kLength && !(run > sum)) {
        const double d = static_cast<double>(a[p * kLength + n]) - static_cast<double>(b[p * kLength + n]);
        run += d * d;
        ++n;
      }
      terms.push_back(n);
    }
  }
};

const PairPool& pool() {
  static const PairPool p;
  return p;
}

// Calls the kernel over the pool in turn. Counts kLength terms a call when
// full, and the scalar reference's terms when abandoned, so every variant is
// credited the same work.
void runKernel(benchmark::State& state, DistanceKernel kernel, bool abandon) {
  const PairPool& p = pool();
  std::size_t i = 0;
  std::int64_t terms = 0;
  for (auto _ : state) {
    const double d = kernel(p.a.data() + i * kLength, p.b.data() + i * kLength, kLength, abandon, p.bound[i]);
    benchmark::DoNotOptimize(d);
    terms += abandon ? p.terms[i] : kLength;
    i = (i + 1) % kPairs;
  }
  state.counters["terms/s"] = benchmark::Counter(static_cast<double>(terms), benchmark::Counter::kIsRate);
  state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(terms * 2 * static_cast<std::int64_t>(sizeof(float)));
}

// Blocked dot products of 64 rows with 256 columns of the pool, the shape of
// the passes' blocks; pairs/s counts the products made.
void runBlockDots(benchmark::State& state, BlockDotKernel dots) {
  const PairPool& p = pool();
  constexpr std::size_t kRows = 64;
  constexpr std::size_t kColumns = 256;
  const std::vector<const float*> rows = rowsOf(p.a.data(), kRows, kLength);
  const std::vector<const float*> columns = rowsOf(p.b.data(), kColumns, kLength);
  std::vector<float> out(kRows * kColumns);
  for (auto _ : state) {
    dots(rows.data(), kRows, columns.data(), kColumns, kLength, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  const auto pairs = static_cast<double>(state.iterations() * kRows * kColumns);
  state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
  state.counters["terms/s"] = benchmark::Counter(pairs * kLength, benchmark::Counter::kIsRate);
}

// The segment-bound scan of one row's means over the means of 2048
// columns (the pool's series), at a limit about that of the pool's pairs;
// pairs/s counts the pairs scanned.
void runNearSegments(benchmark::State& state, SegmentScanKernel scan) {
  const PairPool& p = pool();
  const SegmentBound segments(kLength);
  SegmentColumns columns;
  columns.resize(2 * kPairs);
  float means[kSegments];
  for (std::size_t k = 0; k < 2 * kPairs; ++k) {
    const float* series = k < kPairs ? p.a.data() + k * kLength : p.b.data() + (k - kPairs) * kLength;
    segments.means(series, means);
    columns.set(k, means);
  }
  segments.means(p.a.data(), means);
  const float limit = segments.limit(p.bound[0] * 4, 0);
  std::vector<std::uint32_t> out(columns.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan(means, columns, 0, columns.size(), limit, out.data()));
  }
  const auto pairs = static_cast<double>(state.iterations() * columns.size());
  state.counters["pairs/s"] = benchmark::Counter(pairs, benchmark::Counter::kIsRate);
}

}  // namespace

void registerKernelBenchmarks() {
  for (const InstructionSet set : {InstructionSet::kAvx2, InstructionSet::kScalar}) {
    const Kernels& k = kernelsOf(set);
    if (!k.supported()) continue;
    const BlockDotKernel dots = k.blockDots;
    benchmark::RegisterBenchmark((std::string("blockDots/") + k.name).c_str(),
                                 [dots](benchmark::State& s) { runBlockDots(s, dots); });
    const SegmentScanKernel scan = k.nearSegments;
    benchmark::RegisterBenchmark((std::string("nearSegments/") + k.name).c_str(),
                                 [scan](benchmark::State& s) { runNearSegments(s, scan); });
  }
  for (const char* const* name = availableKernels(); *name != nullptr; ++name) {
    DistanceKernel kernel = kernelByName(*name);
    if (kernel == nullptr) continue;
    for (bool abandon : {false, true}) {
      std::string label = "kernel/";
      label += *name;
      label += abandon ? "/abandoned" : "/full";
      benchmark::RegisterBenchmark(label.c_str(),
                                   [kernel, abandon](benchmark::State& s) { runKernel(s, kernel, abandon); });
    }
  }
}

}  // namespace vintrel::bench
