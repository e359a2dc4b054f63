// vintrel_brute: every series' nearest-neighbour distance by comparing all
// pairs, as a yardstick for vintrel's runs.
//
//   vintrel_brute --db DIR/ --pages P [--k 10,1000] [--ids FILE] [--segments N]
//
// Loads the whole database into memory, then compares every pair of series
// on all threads: blocks of 192 x 192 series at a time, their dot products
// by the blocked kernel, and every pair the blocked bound cannot place
// beyond the best distance found so far settled by the direct kernel. So
// each series' nearest-neighbour distance is exactly the direct kernel's,
// ties going to the smaller index, as in vintrel. Prints the load and
// compare times, then for each k: the k-th largest nearest-neighbour
// distance, the (k+1)-th, and a range between them at which vintrel -t 1
// finds exactly the k series of largest distance. With --ids, writes those
// series' indices (the largest k), one a line, largest distance first.
// With --segments, also measures at each of those ranges how many pairs a
// bound from the series' segment means would leave to compare: for the
// first N series against all others, the share of pairs within range and the
// share whose bound sum_s (sum of a over s - sum of b over s)^2 / |s| over S
// equal segments is below r^2, for S = 4, 8, 16 and 32 (exact arithmetic in
// double, no rounding allowance: a measure of the bound's strength only).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "base/error.h"
#include "bench/tool_main.h"
#include "kernels/blocked_distance.h"
#include "kernels/kernels.h"
#include "pages/page_container.h"
#include "pages/page_reader.h"

namespace {

using vintrel::VintrelError;

constexpr std::size_t kBlock = 192;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Best {
  double dist = std::numeric_limits<double>::infinity();
  std::int64_t index = -1;
  void offer(double d, std::int64_t j) {
    if (d < dist || (d == dist && j < index)) {
      dist = d;
      index = j;
    }
  }
};

// Row block [i0, i1) against column block [j0, j1), j0 >= i0: lowers the
// rows' bests in `rows` and the columns' in `cols` (the thread's own).
void compareBlocks(const std::vector<const float*>& series, const std::vector<vintrel::SeriesNorm>& norms,
                   const vintrel::BlockedBound& bound, std::int64_t width, std::size_t i0, std::size_t i1,
                   std::size_t j0, std::size_t j1, std::vector<Best>& rows, std::vector<Best>& cols,
                   std::vector<float>& dots) {
  const std::size_t na = i1 - i0;
  const std::size_t nb = j1 - j0;
  dots.resize(na * nb);
  vintrel::activeKernels().blockDots(series.data() + i0, na, series.data() + j0, nb, width, dots.data());
  const vintrel::DistanceKernel direct = vintrel::activeKernels().distance;
  for (std::size_t i = i0; i < i1; ++i) {
    for (std::size_t j = std::max(j0, i + 1); j < j1; ++j) {
      const float dot = dots[(i - i0) * nb + (j - j0)];
      const double limit = std::max(rows[i].dist, cols[j].dist);
      if (bound.farther(dot, norms[i], norms[j], limit)) continue;
      const double d = direct(series[i], series[j], width, false, 0.0);
      rows[i].offer(d, static_cast<std::int64_t>(j));
      cols[j].offer(d, static_cast<std::int64_t>(i));
    }
  }
}

// Prints the shares of pairs (the first `sample` series against every other)
// within range r, and below r^2 by the segment-means bound of S segments.
void segmentShares(const std::vector<const float*>& series, std::int64_t width, std::size_t sample, double r) {
  const std::size_t n = series.size();
  sample = std::min(sample, n);
  const double r2 = r * r;
  constexpr int kCounts[] = {4, 8, 16, 32};
  std::vector<std::vector<double>> sums[4];
  for (int c = 0; c < 4; ++c) {
    const int segments = kCounts[c];
    sums[c].assign(n, std::vector<double>(static_cast<std::size_t>(segments)));
    for (std::size_t k = 0; k < n; ++k) {
      for (std::int64_t v = 0; v < width; ++v)
        sums[c][k][static_cast<std::size_t>(v * segments / width)] += series[k][v];
    }
  }
  long long within = 0;
  long long below[4] = {};
  long long pairs = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : within, pairs) reduction(+ : below[:4])
  for (std::int64_t qi = 0; qi < static_cast<std::int64_t>(sample); ++qi) {
    const auto q = static_cast<std::size_t>(qi);
    for (std::size_t k = 0; k < n; ++k) {
      if (k == q) continue;
      ++pairs;
      within += vintrel::activeKernels().distance(series[q], series[k], width, false, 0.0) < r2;
      for (int c = 0; c < 4; ++c) {
        const int segments = kCounts[c];
        double bound = 0;
        for (int s = 0; s < segments; ++s) {
          // Values v with s <= v * segments / width < s + 1.
          const auto first = (s * width + segments - 1) / segments;
          const auto end = ((s + 1) * width + segments - 1) / segments;
          const double length = static_cast<double>(end - first);
          const double d = sums[c][q][static_cast<std::size_t>(s)] - sums[c][k][static_cast<std::size_t>(s)];
          bound += d * d / length;
        }
        below[c] += bound < r2;
      }
    }
  }
  std::printf("  range %.9g: pairs within %.4f; below by segment means: S=4 %.4f S=8 %.4f S=16 %.4f S=32 %.4f\n", r,
              static_cast<double>(within) / static_cast<double>(pairs),
              static_cast<double>(below[0]) / static_cast<double>(pairs),
              static_cast<double>(below[1]) / static_cast<double>(pairs),
              static_cast<double>(below[2]) / static_cast<double>(pairs),
              static_cast<double>(below[3]) / static_cast<double>(pairs));
}

std::vector<std::int64_t> parseList(const char* text) {
  std::vector<std::int64_t> out;
  const char* p = text;
  const char* end = text + std::strlen(text);
  while (p < end) {
    std::int64_t v = 0;
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc() || v < 1) throw VintrelError(std::string("--k: bad list \"") + text + "\"", 2);
    out.push_back(v);
    p = r.ptr;
    if (p < end && *p == ',') ++p;
  }
  return out;
}

int run(int argc, char** argv) {
  std::string folder;
  std::int64_t pages = 0;
  std::vector<std::int64_t> ks = {10, 1000};
  std::string idsFile;
  std::int64_t segmentSample = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag(argv[i]);
    if (flag == "--db") {
      folder = argv[i + 1];
    } else if (flag == "--pages") {
      pages = vintrel::bench::parseCount(argv[i], argv[i + 1], 1);
    } else if (flag == "--k") {
      ks = parseList(argv[i + 1]);
    } else if (flag == "--ids") {
      idsFile = argv[i + 1];
    } else if (flag == "--segments") {
      segmentSample = std::atoll(argv[i + 1]);
    } else {
      throw VintrelError("unknown option " + std::string(flag), 2);
    }
  }
  if (folder.empty() || pages < 1 || argc % 2 == 0) {
    throw VintrelError("usage: vintrel_brute --db DIR/ --pages P [--k 10,1000] [--ids FILE] [--segments N]", 2);
  }

  const auto start = std::chrono::steady_clock::now();
  vintrel::PageContainer all;
  vintrel::DatabaseWidth dbWidth;
  for (std::int64_t k = 0; k < pages; ++k) {
    vintrel::PageContainer page;
    std::int64_t len = -1, width = -1;
    vintrel::loadPageOf(folder.c_str(), k, page, len, width, dbWidth);
    if (all.empty() && all.width() != page.width()) all.reset(page.width());
    for (std::size_t s = 0; s < page.size(); ++s) all.append(page.series(s));
  }
  const double loadSeconds = secondsSince(start);

  const std::size_t n = all.size();
  const std::int64_t width = all.width();
  std::vector<const float*> series(n);
  for (std::size_t s = 0; s < n; ++s) series[s] = all.series(s);
  const vintrel::BlockedBound bound(width);
  std::vector<vintrel::SeriesNorm> norms(n);
  for (std::size_t s = 0; s < n; ++s) norms[s] = bound.norm(series[s]);

  const auto compareStart = std::chrono::steady_clock::now();
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<Best> best(n);
  // Block pairs (I, J >= I), the longest rows first; each thread keeps its
  // own bests of every series and they are merged at the end.
#pragma omp parallel
  {
    std::vector<Best> mine(n);
    std::vector<float> dots;
#pragma omp for schedule(dynamic, 1) nowait
    for (std::int64_t bi = 0; bi < static_cast<std::int64_t>(blocks); ++bi) {
      const std::size_t i0 = static_cast<std::size_t>(bi) * kBlock;
      const std::size_t i1 = std::min(n, i0 + kBlock);
      for (std::size_t j0 = i0; j0 < n; j0 += kBlock) {
        compareBlocks(series, norms, bound, width, i0, i1, j0, std::min(n, j0 + kBlock), mine, mine, dots);
      }
    }
#pragma omp critical(brute_merge)
    for (std::size_t s = 0; s < n; ++s) best[s].offer(mine[s].dist, mine[s].index);
  }
  const double compareSeconds = secondsSince(compareStart);

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return best[a].dist > best[b].dist; });
  std::printf("brute force: %zu series x %lld values, load %.2f s, compare %.2f s, total %.2f s\n", n,
              static_cast<long long>(width), loadSeconds, compareSeconds, loadSeconds + compareSeconds);
  for (const std::int64_t k : ks) {
    if (static_cast<std::size_t>(k) >= n) continue;
    const double dk = std::sqrt(best[order[static_cast<std::size_t>(k) - 1]].dist);
    const double next = std::sqrt(best[order[static_cast<std::size_t>(k)]].dist);
    std::printf("k %lld nn %.9g next %.9g range %.9g\n", static_cast<long long>(k), dk, next, (dk + next) / 2);
    if (segmentSample > 0) segmentShares(series, width, static_cast<std::size_t>(segmentSample), (dk + next) / 2);
  }
  if (!idsFile.empty()) {
    std::ofstream out(idsFile);
    const std::int64_t most = *std::max_element(ks.begin(), ks.end());
    for (std::size_t r = 0; r < std::min(n, static_cast<std::size_t>(most)); ++r) {
      out << order[r] << '\t' << static_cast<float>(std::sqrt(best[order[r]].dist)) << '\t' << best[order[r]].index
          << '\n';
    }
    if (!out) throw VintrelError("cannot write " + idsFile);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vintrel::bench::toolMain("vintrel_brute", run, argc, argv); }
