// vintrel_bench: Google Benchmark cases of the distance kernels and the page
// parser. Takes the usual --benchmark_* flags.
#include <benchmark/benchmark.h>

#include "bench/kernel_bench.h"
#include "bench/parser_bench.h"

int main(int argc, char** argv) {
  vintrel::bench::registerKernelBenchmarks();
  vintrel::bench::registerParserBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vintrel::bench::removeBenchmarkPage();
  return 0;
}
