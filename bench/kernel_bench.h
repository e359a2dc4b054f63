// Benchmark cases of the distance kernels.
#pragma once

namespace vintrel::bench {

// Registers "kernel/<name>/full" and "kernel/<name>/abandoned" for every
// kernel variant this processor runs ("scalar" is squaredDistance), and
// "blockDots/<name>" for the blocked dot products.
void registerKernelBenchmarks();

}  // namespace vintrel::bench
