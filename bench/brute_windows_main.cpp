// vintrel_brute_windows: the top discords of a recording's windows by the
// plain O(n^2) computation, for comparison with vintrel's window mode.
//
//   vintrel_brute_windows --recording FILE --samples N --window L [--exclusion E] [--top K]
//
// Takes the first N samples of FILE (read as vintrel reads a recording), the
// windows of length L at step 1, and z-normalised distances of all pairs of
// windows whose starts are at least E apart (default L): the dot products of
// the pairs, diagonal by diagonal of the n x n matrix, each from the one
// before it (blocked: a block of 256 diagonals at a time, every dot product
// taken afresh every 8192 rows), and d^2 = 2 L (1 - (QT - L m_i m_j) / (L s_i s_j))
// with means and deviations from running sums. Prints the K discords chosen
// greedily E apart (as vintrel reports them), "pairs <P>", and "seconds <T>"
// for the computation alone. No missing values, no flat windows.
#include <immintrin.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "bench/tool_main.h"
#include "recording/recording_reader.h"

namespace {

using vintrel::VintrelError;
using vintrel::bench::parseCount;

constexpr const char* kUsage =
    "usage: vintrel_brute_windows --recording FILE --samples N --window L [--exclusion E] [--top K]";
constexpr std::int64_t kBand = 256;      // diagonals a task takes
constexpr std::int64_t kRefresh = 8192;  // rows between fresh dot products

// Rows i of diagonals d0 .. d0+band-1 (pairs (i, i+d)): raises best[i] and
// best[i+d] to the pair's correlation.
__attribute__((target("avx2,fma"))) void band(const std::vector<double>& x, const std::vector<double>& mean,
                                              const std::vector<double>& inv, std::int64_t L, std::int64_t n,
                                              std::int64_t d0, std::int64_t width, std::vector<double>& best) {
  alignas(32) double qt[kBand];
  const double invL = 1.0 / static_cast<double>(L);
  for (std::int64_t i = 0; i + d0 < n; ++i) {
    const std::int64_t count = std::min(width, n - i - d0);  // diagonals that still hold row i
    if (i % kRefresh == 0) {
      for (std::int64_t k = 0; k < count; ++k) {
        double s = 0;
        for (std::int64_t t = 0; t < L; ++t) s += x[i + t] * x[i + d0 + k + t];
        qt[k] = s;
      }
    } else {
      const __m256d enter = _mm256_set1_pd(x[i + L - 1]);
      const __m256d leave = _mm256_set1_pd(x[i - 1]);
      std::int64_t k = 0;
      for (; k + 4 <= count; k += 4) {
        __m256d q = _mm256_load_pd(qt + k);
        q = _mm256_fmadd_pd(enter, _mm256_loadu_pd(&x[i + d0 + k + L - 1]), q);
        q = _mm256_fnmadd_pd(leave, _mm256_loadu_pd(&x[i + d0 + k - 1]), q);
        _mm256_store_pd(qt + k, q);
      }
      for (; k < count; ++k) qt[k] += x[i + L - 1] * x[i + d0 + k + L - 1] - x[i - 1] * x[i + d0 + k - 1];
    }
    const __m256d mi = _mm256_set1_pd(mean[i]);
    const __m256d si = _mm256_set1_pd(inv[i]);
    const __m256d il = _mm256_set1_pd(invL);
    __m256d rowBest = _mm256_set1_pd(-2.0);
    std::int64_t k = 0;
    for (; k + 4 <= count; k += 4) {
      const std::int64_t j = i + d0 + k;
      const __m256d centred = _mm256_fmsub_pd(_mm256_load_pd(qt + k), il, _mm256_mul_pd(mi, _mm256_loadu_pd(&mean[j])));
      const __m256d rho = _mm256_mul_pd(_mm256_mul_pd(centred, si), _mm256_loadu_pd(&inv[j]));
      rowBest = _mm256_max_pd(rowBest, rho);
      _mm256_storeu_pd(&best[j], _mm256_max_pd(_mm256_loadu_pd(&best[j]), rho));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, rowBest);
    double rb = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; k < count; ++k) {
      const std::int64_t j = i + d0 + k;
      const double rho = (qt[k] * invL - mean[i] * mean[j]) * inv[i] * inv[j];
      rb = std::max(rb, rho);
      best[j] = std::max(best[j], rho);
    }
    best[i] = std::max(best[i], rb);
  }
}

int run(int argc, char** argv) {
  std::string file;
  std::int64_t samples = -1, L = -1, E = -1, top = 3;
  for (int i = 1; i < argc; i += 2) {
    const std::string flag(argv[i]);
    if (i + 1 >= argc) throw VintrelError(flag + ": missing value\n" + kUsage, vintrel::kExitCommandLine);
    if (flag == "--recording")
      file = argv[i + 1];
    else if (flag == "--samples")
      samples = parseCount(argv[i], argv[i + 1], 0);
    else if (flag == "--window")
      L = parseCount(argv[i], argv[i + 1], 0);
    else if (flag == "--exclusion")
      E = parseCount(argv[i], argv[i + 1], 0);
    else if (flag == "--top")
      top = parseCount(argv[i], argv[i + 1], 0);
    else
      throw VintrelError("unknown option " + flag + "\n" + kUsage, vintrel::kExitCommandLine);
  }
  if (file.empty() || samples < 0 || L < 2)
    throw VintrelError(std::string("--recording, --samples and --window (>= 2) are required\n") + kUsage, 2);
  if (E < 0) E = L;
  vintrel::RecordingPlace place;
  place.file = file.c_str();
  vintrel::RecordingReader reader(place);
  std::vector<double> x;
  reader.read(x, static_cast<std::size_t>(samples));
  const auto n = static_cast<std::int64_t>(x.size()) - L + 1;
  if (n < 2) throw VintrelError("fewer than two windows");

  const auto start = std::chrono::steady_clock::now();
  // Means and deviations from running sums.
  std::vector<double> mean(static_cast<std::size_t>(n)), inv(static_cast<std::size_t>(n));
  double s = 0, q = 0;
  for (std::int64_t t = 0; t < L; ++t) {
    s += x[t];
    q += x[t] * x[t];
  }
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) {
      s += x[i + L - 1] - x[i - 1];
      q += x[i + L - 1] * x[i + L - 1] - x[i - 1] * x[i - 1];
    }
    const double m = s / static_cast<double>(L);
    const double var = q / static_cast<double>(L) - m * m;
    if (!(var > 1e-12 * (m * m + 1)))
      throw VintrelError("window " + std::to_string(i) + " is flat or holds a missing value");
    mean[i] = m;
    inv[i] = 1.0 / std::sqrt(var);
  }
  const std::int64_t firstDiagonal = std::max<std::int64_t>(E, 1);
  const std::int64_t bands = n > firstDiagonal ? (n - firstDiagonal + kBand - 1) / kBand : 0;
  std::vector<double> best(static_cast<std::size_t>(n), -2.0);
#pragma omp parallel
  {
    std::vector<double> local(static_cast<std::size_t>(n), -2.0);
#pragma omp for schedule(dynamic, 1) nowait
    for (std::int64_t b = 0; b < bands; ++b) {
      const std::int64_t d0 = firstDiagonal + b * kBand;
      band(x, mean, inv, L, n, d0, std::min(kBand, n - d0), local);
    }
#pragma omp critical
    for (std::int64_t i = 0; i < n; ++i) best[i] = std::max(best[i], local[i]);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Distances, then the discords greedily E apart.
  std::vector<std::int64_t> order(static_cast<std::size_t>(n));
  std::vector<double> dist(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    order[i] = i;
    dist[i] = best[i] < -1.5 ? INFINITY : std::sqrt(std::max(0.0, 2.0 * static_cast<double>(L) * (1.0 - best[i])));
  }
  std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return dist[a] > dist[b]; });
  std::vector<std::int64_t> chosen;
  for (const std::int64_t i : order) {
    if (static_cast<std::int64_t>(chosen.size()) == top) break;
    bool apart = true;
    for (const std::int64_t c : chosen) apart = apart && std::llabs(c - i) >= E;
    if (apart) chosen.push_back(i);
  }
  for (std::size_t k = 0; k < chosen.size(); ++k) {
    std::cout << "discord " << k << " window " << chosen[k] << " dist " << dist[chosen[k]] << '\n';
  }
  const double pairs = static_cast<double>(n - firstDiagonal) * static_cast<double>(n - firstDiagonal + 1) / 2;
  std::cout << "pairs " << pairs << '\n' << "seconds " << seconds << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vintrel::bench::toolMain("vintrel_brute_windows", run, argc, argv); }
