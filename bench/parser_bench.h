// Benchmark cases of page loading and parsing.
#pragma once

namespace vintrel::bench {

// Registers readPageFile, loadPageOf and parsePageText cases at 1 thread and
// at the default thread count, and readWholeFile and countSeriesLines cases
// (single-threaded steps). The page they read is written on first use.
void registerParserBenchmarks();

// Removes the temporary folder of the benchmark page, if one was made.
void removeBenchmarkPage();

}  // namespace vintrel::bench
