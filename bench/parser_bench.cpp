#include "bench/parser_bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/threads.h"
#include "bench/random_walk_db.h"
#include "io/file_text.h"
#include "pages/page_container.h"
#include "pages/page_reader.h"

namespace vintrel::bench {

namespace {

// About 70 MB of text: 80,000 series of 128 values.
constexpr std::int64_t kPageSeries = 80000;

// A temporary folder holding one generated page, TS0.txt.
struct BenchPage {
  std::string folder;  // with its trailing '/'
  std::string file;
  std::int64_t bytes = 0;

  BenchPage() {
    const std::string pattern = (std::filesystem::temp_directory_path() / "vintrel_bench_XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) throw VintrelError("cannot create a temporary folder for the benchmark page");
    folder = std::string(name.data()) + "/";
    file = pageFileName(folder, 0);
    DbOptions options;
    options.series = kPageSeries;
    options.pages = 1;
    options.anomalies = 0;
    RandomWalkDb db(options);
    db.writePage(file, kPageSeries);
    bytes = static_cast<std::int64_t>(std::filesystem::file_size(file));
  }
};

BenchPage* gPage = nullptr;

const BenchPage& page() {
  if (gPage == nullptr) gPage = new BenchPage();
  return *gPage;
}

// Sets the thread count for one case and restores the default after it.
struct ThreadScope {
  explicit ThreadScope(int n) { setThreadCount(n); }
  ~ThreadScope() { setThreadCount(0); }
};

// Loads the benchmark page with `load` in every iteration, at `threads`.
template <class Load>
void runLoad(benchmark::State& state, int threads, Load&& load) {
  const BenchPage& p = page();
  ThreadScope scope(threads);
  PageContainer container;
  for (auto _ : state) {
    std::int64_t len = -1;
    std::int64_t width = -1;
    DatabaseWidth dbWidth;
    load(p, container, len, width, dbWidth);
    benchmark::DoNotOptimize(container.series(0));
  }
  state.SetBytesProcessed(state.iterations() * p.bytes);
}

void runReadPageFile(benchmark::State& state, int threads) {
  runLoad(state, threads,
          [](const BenchPage& p, PageContainer& c, std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth) {
            readPageFile(p.file, c, len, width, dbWidth);
          });
}

void runLoadPageOf(benchmark::State& state, int threads) {
  runLoad(state, threads,
          [](const BenchPage& p, PageContainer& c, std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth) {
            loadPageOf(p.folder.c_str(), 0, c, len, width, dbWidth);
          });
}

// The parse alone of `text`, already in memory: no file reading, no shape
// detection.
void runParse(benchmark::State& state, int threads, const std::string& file, std::string_view text) {
  ThreadScope scope(threads);
  const char* first = text.data();
  const char* last = first + text.size();
  const std::int64_t count = countSeriesLines(first, last);
  DatabaseWidth origin;
  origin.width = 128;
  origin.file = file;
  origin.line = 1;
  std::vector<float> out(static_cast<std::size_t>(count * origin.width));
  for (auto _ : state) {
    parsePageText(splitText(first, last), file, origin.width, count, out.data(), origin);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void runParsePageText(benchmark::State& state, int threads) {
  const BenchPage& p = page();
  const FileText text = readWholeFile(p.file, "page file");
  runParse(state, threads, p.file, text.view());
}

// The same values with three more leading zeros, "-0000.833": tokens of 8
// to 10 bytes, too long for the parser's eight-at-a-time path.
void runParseWidePageText(benchmark::State& state, int threads) {
  const BenchPage& p = page();
  const FileText text = readWholeFile(p.file, "page file");
  std::string wide;
  wide.reserve(text.size + text.size / 2);
  char before = '\n';
  for (const char c : text.view()) {
    const bool start = (before == ' ' || before == '\n') && c != ' ' && c != '\n';
    if (start && c == '-') {
      wide += "-000";
    } else {
      if (start) wide += "000";
      wide += c;
    }
    before = c;
  }
  runParse(state, threads, p.file, wide);
}

// Registers "<name>/threads:1" and "<name>/threads:default". Timed by the
// wall clock: the process time of the main thread misses the other threads.
// The other steps of readPageFile, on their own: reading the file into
// memory, and counting its series lines (shape detection).
void runReadWholeFile(benchmark::State& state) {
  const BenchPage& p = page();
  for (auto _ : state) {
    const FileText text = readWholeFile(p.file, "page file");
    benchmark::DoNotOptimize(text.data.get());
  }
  state.SetBytesProcessed(state.iterations() * p.bytes);
}

void runCountSeriesLines(benchmark::State& state) {
  const BenchPage& p = page();
  const FileText text = readWholeFile(p.file, "page file");
  for (auto _ : state) {
    benchmark::DoNotOptimize(countSeriesLines(text.data.get(), text.data.get() + text.size));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size));
}

void registerAtThreadCounts(const char* name, void (*fn)(benchmark::State&, int)) {
  for (int threads : {1, 0}) {
    std::string label = name;
    label += threads == 1 ? "/threads:1" : "/threads:default";
    benchmark::RegisterBenchmark(label.c_str(), [fn, threads](benchmark::State& s) { fn(s, threads); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

void registerParserBenchmarks() {
  registerAtThreadCounts("readPageFile", runReadPageFile);
  registerAtThreadCounts("loadPageOf", runLoadPageOf);
  registerAtThreadCounts("parsePageText", runParsePageText);
  registerAtThreadCounts("parseWidePageText", runParseWidePageText);
  benchmark::RegisterBenchmark("readWholeFile", runReadWholeFile)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("countSeriesLines", runCountSeriesLines)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void removeBenchmarkPage() {
  if (gPage == nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(gPage->folder, ec);
  delete gPage;
  gPage = nullptr;
}

}  // namespace vintrel::bench
