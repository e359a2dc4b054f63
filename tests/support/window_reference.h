// Windows of a recording computed directly, for checking the tool against.
//
// Everything here is the plain definition, with no running sums and no
// bounds: each window's mean and deviation from its own values (in long
// double), its z-normalised values, and every window's nearest neighbour
// among all windows outside its exclusion zone.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vintrel::testing {

struct ReferenceWindows {
  std::int64_t length = 0;
  std::int64_t step = 1;
  std::vector<std::int64_t> ids;            // windows without a missing value
  std::vector<std::vector<double>> values;  // their values as compared
  std::int64_t skipped = 0;                 // windows with a missing value
};

// Flat: deviation at most 1e-6 of the root mean square, as the tool documents.
inline ReferenceWindows referenceWindows(const std::vector<double>& x, std::int64_t L, std::int64_t S, bool znorm) {
  ReferenceWindows r;
  r.length = L;
  r.step = S;
  const auto n = static_cast<std::int64_t>(x.size());
  for (std::int64_t i = 0; i * S + L <= n; ++i) {
    const double* w = x.data() + i * S;
    bool missing = false;
    long double sum = 0;
    for (std::int64_t j = 0; j < L; ++j) {
      missing = missing || std::isnan(w[j]);
      sum += w[j];
    }
    if (missing) {
      ++r.skipped;
      continue;
    }
    const long double mean = sum / L;
    long double m2 = 0;
    for (std::int64_t j = 0; j < L; ++j) m2 += (w[j] - mean) * (w[j] - mean);
    const long double sd = std::sqrt(m2 / L);
    const bool flat = sd <= 1e-6L * std::sqrt(mean * mean + sd * sd);
    std::vector<double> v(static_cast<std::size_t>(L));
    for (std::int64_t j = 0; j < L; ++j) {
      v[static_cast<std::size_t>(j)] = !znorm ? w[j] : flat ? 0.0 : static_cast<double>((w[j] - mean) / sd);
    }
    r.ids.push_back(i);
    r.values.push_back(std::move(v));
  }
  return r;
}

struct ReferenceNeighbour {
  std::int64_t id = -1;
  double dist = std::numeric_limits<double>::infinity();  // Euclidean
  std::int64_t nn = -1;
};

// Every window's nearest neighbour among the windows whose starts are at least
// `exclusion` samples from its own (never itself); ties to the smaller index.
inline std::vector<ReferenceNeighbour> referenceNeighbours(const ReferenceWindows& w, std::int64_t exclusion) {
  std::vector<ReferenceNeighbour> out;
  for (std::size_t a = 0; a < w.ids.size(); ++a) {
    ReferenceNeighbour best;
    best.id = w.ids[a];
    long double bestSq = std::numeric_limits<long double>::infinity();
    for (std::size_t b = 0; b < w.ids.size(); ++b) {
      if (a == b || std::llabs(w.ids[a] - w.ids[b]) * w.step < exclusion) continue;
      long double sq = 0;
      for (std::size_t j = 0; j < w.values[a].size(); ++j) {
        const long double d = static_cast<long double>(w.values[a][j]) - w.values[b][j];
        sq += d * d;
      }
      if (sq < bestSq) {
        bestSq = sq;
        best.nn = w.ids[b];
      }
    }
    best.dist = static_cast<double>(std::sqrt(bestSq));
    out.push_back(best);
  }
  return out;
}

// The discords chosen greedily: the largest nearest-neighbour distance first
// (ties to the smaller index), each at least `exclusion` samples from every
// one chosen before; at most `k` (all when k < 0), those of distance >= r.
inline std::vector<ReferenceNeighbour> referenceDiscords(const std::vector<ReferenceNeighbour>& nn, std::int64_t step,
                                                         std::int64_t exclusion, double r, std::int64_t k) {
  std::vector<ReferenceNeighbour> sorted;
  for (const auto& e : nn) {
    if (e.dist >= r) sorted.push_back(e);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ReferenceNeighbour& a, const ReferenceNeighbour& b) { return a.dist > b.dist; });
  std::vector<ReferenceNeighbour> chosen;
  for (const auto& e : sorted) {
    if (k >= 0 && static_cast<std::int64_t>(chosen.size()) == k) break;
    bool apart = true;
    for (const auto& c : chosen) apart = apart && std::llabs(c.id - e.id) * step >= exclusion;
    if (apart) chosen.push_back(e);
  }
  return chosen;
}

// A random walk of n steps, each uniform in [-1, 1), from `seed`; the same
// values on every platform (mt19937 and a plain scaling).
inline std::vector<double> randomWalk(std::size_t n, unsigned seed, double start = 0) {
  std::mt19937 gen(seed);
  std::vector<double> x(n);
  double v = start;
  for (std::size_t i = 0; i < n; ++i) {
    v += static_cast<double>(gen()) / 2147483648.0 - 1.0;
    x[i] = v;
  }
  return x;
}

// The bytes of a version 1.0 .npy file holding `x` as a 1-D float64 array.
inline std::string npyOfDoubles(const std::vector<double>& x) {
  std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(x.size()) + ",), }";
  while ((10 + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string npy = "\x93NUMPY";
  npy += '\x01';
  npy += '\0';
  npy += static_cast<char>(header.size() & 0xff);
  npy += static_cast<char>(header.size() >> 8);
  npy += header;
  npy.append(reinterpret_cast<const char*>(x.data()), x.size() * sizeof(double));
  return npy;
}

}  // namespace vintrel::testing
