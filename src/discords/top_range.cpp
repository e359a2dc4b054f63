#include "discords/top_range.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <sstream>

#include "kernels/kernels.h"
#include "threshold/sample_ranks.h"

namespace vintrel {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Below the proven distance by this share, so that the round's comparisons
// keep those k series whatever rounding the kernels do.
constexpr double kProofMargin = 1e-6;

// The range of squared distance d2: its root, with no neighbour the largest.
double rangeOf(double d2) { return std::isfinite(d2) ? std::min(std::sqrt(d2), kLargestRange) : kLargestRange; }

}  // namespace

std::int64_t sampleSizeFor(GlobalIndex dbSize, std::int64_t k) {
  constexpr std::int64_t kWhole = 4096;
  constexpr std::int64_t kMost = 16384;
  if (dbSize <= kWhole) return std::max<std::int64_t>(dbSize, 0);
  const double wanted =
      2.0 * std::sqrt(static_cast<double>(dbSize) * static_cast<double>(std::max<std::int64_t>(k, 1)));
  const auto m = static_cast<std::int64_t>(std::clamp(std::ceil(wanted), double(kWhole), double(kMost)));
  return std::min<std::int64_t>(m, dbSize);
}

void sampleNeighbourDistances(const PageContainer& sample, std::vector<double>& nn2, const GlobalIndex* ids,
                              GlobalIndex zone, Ranks& ranks) {
  const std::size_t n = sample.size();
  const auto begin = static_cast<std::int64_t>(firstSampleRowOf(n, ranks.rank(), ranks.size()));
  const auto end = static_cast<std::int64_t>(firstSampleRowOf(n, ranks.rank() + 1, ranks.size()));
  const std::int64_t width = sample.width();
  nn2.assign(n, kInf);
  // Each pair is measured once and lowers the minima of both, abandoned
  // against the larger of the two: an abandoned sum lies above both, so it
  // lowers neither. The threads keep minima of their own; minima of exact
  // sums are the same in any order.
#pragma omp parallel
  {
    std::vector<double> local(nn2);
#pragma omp for schedule(dynamic, 8) nowait
    for (std::int64_t row = begin; row < end; ++row) {
      const auto i = static_cast<std::size_t>(row);
      const float* a = sample.series(i);
      const std::size_t first =
          ids == nullptr ? i + 1
                         : static_cast<std::size_t>(std::lower_bound(ids + i + 1, ids + n, ids[i] + zone) - ids);
      for (std::size_t j = first; j < n; ++j) {
        const double d = distance(a, sample.series(j), width, true, std::max(local[i], local[j]));
        local[i] = std::min(local[i], d);
        local[j] = std::min(local[j], d);
      }
    }
#pragma omp critical(vintrel_top_sample)
    for (std::size_t i = 0; i < n; ++i) nn2[i] = std::min(nn2[i], local[i]);
  }
  if (ranks.size() == 1) return;
  // Minima of exact sums combine in any order; abandoned ones lie above them.
  std::vector<GlobalIndex> none(n, kNoIndex);
  ranks.minNeighbours(nn2, none);
}

void sampleLargestNeighbourDistances(const PageContainer& sample, std::size_t need, std::vector<double>& nn2) {
  const std::size_t n = sample.size();
  const std::int64_t width = sample.width();
  nn2.assign(n, kInf);
  if (n < 2 || need == 0) return;
  need = std::min(need, n);
  // A first bound for each series from a few of the next ones (neighbours
  // in page order are often close): the series are then searched from the
  // largest bound down, so that the need-th largest proved distance, below
  // which a series is let go, rises early.
  constexpr std::size_t kFirstLooks = 8;
  const std::size_t looks = std::min(kFirstLooks, n - 1);
  std::vector<double> bound(n, kInf);
  const auto count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static)
  for (std::int64_t row = 0; row < count; ++row) {
    const auto i = static_cast<std::size_t>(row);
    for (std::size_t s = 1; s <= looks; ++s) {
      const double d = distance(sample.series(i), sample.series((i + s) % n), width, true, bound[i]);
      bound[i] = std::min(bound[i], d);
    }
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&bound](std::size_t a, std::size_t b) { return bound[a] > bound[b]; });
  // The need largest distances proved so far (a min-heap) and the least of
  // them once there are need: every proved distance is a true one, so this
  // never passes the need-th largest of all, and a series shown below it is
  // not among them.
  std::vector<double> largest;
  largest.reserve(need);
  std::atomic<double> floor{0.0};
  std::mutex lock;
#pragma omp parallel for schedule(dynamic, 4)
  for (std::int64_t t = 0; t < count; ++t) {
    const std::size_t i = order[static_cast<std::size_t>(t)];
    double best = bound[i];
    bool proved = best >= floor.load(std::memory_order_relaxed);
    for (std::size_t s = looks + 1; proved && s < n; ++s) {
      const double d = distance(sample.series(i), sample.series((i + s) % n), width, true, best);
      best = std::min(best, d);
      proved = best >= floor.load(std::memory_order_relaxed);
    }
    nn2[i] = best;
    if (!proved) continue;
    const std::lock_guard<std::mutex> hold(lock);
    if (largest.size() < need) {
      largest.push_back(best);
      std::push_heap(largest.begin(), largest.end(), std::greater<>());
    } else if (best > largest.front()) {
      std::pop_heap(largest.begin(), largest.end(), std::greater<>());
      largest.back() = best;
      std::push_heap(largest.begin(), largest.end(), std::greater<>());
    }
    if (largest.size() == need) floor.store(largest.front(), std::memory_order_relaxed);
  }
}

namespace {

// The sampled rank estimateRange takes for the k-th distance of the database.
std::int64_t sampledRankOf(std::int64_t m, GlobalIndex dbSize, std::int64_t k) {
  if (m >= dbSize || 4 * k <= m) return k;
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(static_cast<double>(k) * static_cast<double>(m) /
                                                                      static_cast<double>(dbSize))),
                                  1, m);
}

}  // namespace

std::int64_t rangeRanksRead(std::int64_t m, GlobalIndex dbSize, std::int64_t k) {
  if (m <= 0 || k < 1) return 0;
  const std::int64_t rank = sampledRankOf(m, dbSize, k);
  if (rank > m) return 0;
  return rank > m / 10 ? m : 10 * rank;
}

RangeEstimate estimateRange(const std::vector<double>& nn2, GlobalIndex dbSize, std::int64_t k) {
  RangeEstimate e;
  const auto m = static_cast<std::int64_t>(nn2.size());
  if (m == 0 || k < 1) return e;
  std::vector<double> sorted(nn2);
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  const auto valueAt = [&sorted](std::int64_t rank) { return rangeOf(sorted[static_cast<std::size_t>(rank - 1)]); };
  const auto slopeFrom = [&](std::int64_t a) {
    const std::int64_t b = std::min(m, 10 * a);
    const double spread = valueAt(a) - valueAt(b);
    return spread > 0 ? std::log(static_cast<double>(b) / static_cast<double>(a)) / spread : kInf;
  };
  if (m >= dbSize) {
    // The sample is the database: its distances are the true ones.
    if (k > m) return e;
    e.start = valueAt(k) * (1 - kProofMargin);
    e.slope = slopeFrom(k);
    return e;
  }
  // The rank k of the sample for a small k, else the rank of the same share.
  const std::int64_t rank = sampledRankOf(m, dbSize, k);
  const double base = valueAt(rank);
  e.slope = slopeFrom(rank);
  e.start = std::max(0.0, base - std::min(std::log(kStartAim) / e.slope, 0.1 * base));
  return e;
}

double refineRange(double range, std::size_t candidates, std::int64_t k) {
  const double few = 4.0 * static_cast<double>(k) + 64.0;
  return static_cast<double>(candidates) <= few ? 0.0 : 0.8 * range;
}

std::optional<double> provenRange(const std::vector<double>& exact2, std::int64_t k, const RangeBounds& bounds) {
  if (k < 1 || static_cast<std::int64_t>(exact2.size()) < k) return std::nullopt;
  std::vector<double> sorted(exact2);
  const auto kth = sorted.begin() + (k - 1);
  std::nth_element(sorted.begin(), kth, sorted.end(), std::greater<>());
  const double q = rangeOf(*kth) * (1 - kProofMargin);
  if (q <= bounds.tooLarge || (bounds.tooHigh >= 0 && q >= bounds.tooHigh)) return std::nullopt;
  return q;
}

std::optional<double> nextRange(double range, bool cut, std::size_t found, const RangeBounds& bounds,
                                const std::vector<double>& exact2, std::int64_t k,
                                const std::optional<RangeEstimate>& estimate, bool provenFirst) {
  const auto inside = [&bounds](double x) { return x > bounds.tooLarge && (bounds.tooHigh < 0 || x < bounds.tooHigh); };
  const auto proven = provenRange(exact2, k, bounds);
  std::optional<double> x;
  if (!cut) {
    double step = 0.5 * range;
    if (estimate && estimate->slope > 0) {
      const double want = std::log(kNextAim * static_cast<double>(k) / std::max(static_cast<double>(found), 0.5));
      step = std::clamp(want / estimate->slope, 0.02 * range, 0.5 * range);
    }
    x = range - step;
    // A round above the sample's start (a hint) is followed by the start.
    if (estimate && estimate->start < range) x = estimate->start;
    if (proven && (provenFirst || *proven >= *x)) x = proven;
  } else if (proven) {
    x = proven;
  } else if (estimate && inside(estimate->start)) {
    x = estimate->start;
  } else if (range > 0) {
    x = std::min(2 * range, kLargestRange);
  }
  if (x && inside(*x)) return x;
  if (bounds.tooHigh >= 0 && bounds.tooLarge >= 0) {
    const double mid = bounds.tooLarge + (bounds.tooHigh - bounds.tooLarge) / 2;
    if (bounds.tooHigh - bounds.tooLarge <= kRangeBoundsMeet * bounds.tooHigh || !inside(mid)) return std::nullopt;
    return mid;
  }
  return std::nullopt;
}

}  // namespace vintrel
