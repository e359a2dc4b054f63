// vintrel_bench: Google Benchmark cases of the distance kernels, the page
// parser and the scaling of the machine's threads. Takes the usual --benchmark_* flags.
#include <benchmark/benchmark.h>

#include "bench/kernel_bench.h"
#include "bench/machine_bench.h"
#include "bench/parser_bench.h"

int main(int argc, char** argv) {
  vintrel::bench::registerKernelBenchmarks();
  vintrel::bench::registerParserBenchmarks();
  vintrel::bench::registerMachineBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vintrel::bench::removeBenchmarkPage();
  return 0;
}
