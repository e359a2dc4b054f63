#include "discords/window_rows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "base/threads.h"
#include "distance/neighbour_scan.h"
#include "kernels/kernels.h"
#include "recording/window_stats.h"

namespace vintrel {

namespace {

constexpr double kU = kDoubleRoundoff;
constexpr double kFloatRoundoff = 0x1p-24;
constexpr double kInf = std::numeric_limits<double>::infinity();

// A window's mean and deviation from its own samples, as the window source
// computes them.
void windowStats(const double* x, std::int64_t L, double& mean, double& deviation) {
  WindowSums sums;
  for (std::int64_t k = 0; k < L; ++k) sums.enter(x[k]);
  mean = sums.mean(L);
  deviation = sums.deviation(L);
}

bool allZero(const float* z, std::int64_t L) {
  for (std::int64_t k = 0; k < L; ++k) {
    if (z[k] != 0.0f) return false;
  }
  return true;
}

// How far the direct kernel's operands, the window's values rounded to float
// (z-normalised with the source's mean and deviation, or as they are), may
// lie from the exact values the rows compare, as a Euclidean norm.
double floatSlack(bool znorm, std::int64_t L, double mean, double deviation) {
  const double n = std::sqrt(static_cast<double>(L));
  if (znorm) return n * (kFloatRoundoff + 6 * kU + 3 * kU * std::fabs(mean) / deviation) * 1.02;
  return kFloatRoundoff * n * std::sqrt(mean * mean + deviation * deviation) * 1.02;
}

// What a block's rows need of it, made once per block.
struct BlockTerms {
  std::vector<double> y, shiftedMean, restartWeight, df, dg, absDf, errDg;
  std::vector<std::int64_t> offset;
  std::vector<double> mean, deviation, scale;  // scale: 1 / deviation (z-normalised), NaN for a flat window
  std::vector<char> followed;                  // position p + 1 is the window after p
  double slack = 0;                            // the largest floatSlack of the block's windows
  RowBlock view;
};

void makeBlockTerms(BlockTerms& t, const PageNumbering& numbering, std::size_t n, const BlockSamples& samples,
                    const WindowShape& shape) {
  const std::int64_t L = shape.length;
  const std::int64_t S = shape.step;
  const bool znorm = shape.znorm;
  t.offset.resize(n);
  t.mean.resize(n);
  t.deviation.resize(n);
  t.scale.resize(n);
  t.shiftedMean.resize(n);
  t.restartWeight.resize(n);
  t.followed.assign(n, 0);
  t.df.assign(n * static_cast<std::size_t>(S), 0);
  t.dg.assign(n * static_cast<std::size_t>(S), 0);
  t.absDf.assign(n * static_cast<std::size_t>(S), 0);
  t.errDg.assign(n * static_cast<std::size_t>(S), 0);
  const double shift = n > 0 ? samples.means[numbering.at(0) - samples.first] : 0.0;
  t.y.resize(static_cast<std::size_t>(samples.count));
  for (std::int64_t k = 0; k < samples.count; ++k) t.y[static_cast<std::size_t>(k)] = samples.values[k] - shift;
  // A bound of each window's norm: sqrt(L) times the largest magnitude of
  // the samples of its group of kNormGroup windows, raised for its roundings.
  constexpr std::size_t kNormGroup = 256;
  std::vector<double> norms((n + kNormGroup - 1) / kNormGroup, 0.0);
  for (std::size_t g = 0; g < norms.size(); ++g) {
    const std::size_t first = g * kNormGroup;
    const std::size_t last = std::min(n, first + kNormGroup) - 1;
    const GlobalIndex from = (numbering.at(first) - samples.first) * S;
    const GlobalIndex to = (numbering.at(last) - samples.first) * S + L;
    double largest = 0;
    for (GlobalIndex k = from; k < to; ++k) largest = std::max(largest, std::fabs(t.y[static_cast<std::size_t>(k)]));
    norms[g] = std::sqrt(static_cast<double>(L)) * largest * 1.01;
  }
  double slack = 0;
  const bool parallel = n * static_cast<std::size_t>(L) > (std::size_t{1} << 16);
#pragma omp parallel for schedule(static) reduction(max : slack) if (parallel)
  for (std::int64_t s = 0; s < static_cast<std::int64_t>(n); ++s) {
    const auto p = static_cast<std::size_t>(s);
    const GlobalIndex u = numbering.at(p) - samples.first;
    t.offset[p] = u * S;
    const double m = samples.means[u];
    const double d = samples.deviations[u];
    t.mean[p] = m;
    t.deviation[p] = d;
    const bool flat = znorm && isFlat(m, d);
    t.scale[p] = flat ? std::numeric_limits<double>::quiet_NaN() : 1.0 / d;
    t.shiftedMean[p] = m - shift;
    t.restartWeight[p] = rowRestartWeight(norms[p / kNormGroup], L, m, shift, d);
    if (!flat) slack = std::max(slack, floatSlack(znorm, L, m, d));
    if (p + 1 < n && numbering.at(p + 1) == numbering.at(p) + 1) {
      t.followed[p] = 1;
      const std::size_t at = p * static_cast<std::size_t>(S);
      rowStepTerms(samples.values + t.offset[p], L, S, m, samples.means[u + 1], &t.df[at], &t.dg[at], &t.absDf[at],
                   &t.errDg[at]);
    }
  }
  t.slack = slack;
  t.view = RowBlock{t.y.data(),
                    t.offset.data(),
                    t.shiftedMean.data(),
                    t.restartWeight.data(),
                    t.df.data(),
                    t.dg.data(),
                    t.absDf.data(),
                    t.errDg.data(),
                    L,
                    S};
}

// A candidate of a row, made from its samples.
struct RowCandidate {
  std::vector<double> centred, df, dg, absDf, errDg;
  double mean = 0, deviation = 0, slack = 0;
  RowQuery view;
};

// A candidate's centred values and statistics; its step terms are filled
// when the row of the next window is made from its row.
void makeCandidate(RowCandidate& c, const double* x, const WindowShape& shape) {
  const std::int64_t L = shape.length;
  const auto S = static_cast<std::size_t>(shape.step);
  windowStats(x, L, c.mean, c.deviation);
  c.centred.resize(static_cast<std::size_t>(L));
  c.slack = floatSlack(shape.znorm, L, c.mean, c.deviation);
  c.df.assign(S, 0);
  c.dg.assign(S, 0);
  c.absDf.assign(S, 0);
  c.errDg.assign(S, 0);
  rowCentre(x, L, c.mean, c.centred.data(), c.view);
  c.view.df = c.df.data();
  c.view.dg = c.dg.data();
  c.view.absDf = c.absDf.data();
  c.view.errDg = c.errDg.data();
}

// Per thread: the rows of the candidate before and of this one.
struct RowScratch {
  std::vector<double> cPrev, ePrev, c, e, low;
};

}  // namespace

double WindowRows::rowsSaving(std::size_t candidates) const {
  // Per pair of a candidate and a window: the pair scan costs the segment
  // bound and, for the fraction it lets through, the direct kernel over L
  // values (early abandoning takes about half); rows cost their step and
  // bounds, and the chunk's start, L products a window, shared by its
  // candidates. Measured here with AVX2: 0.73 ns, 0.088 ns a value, 1.2 ns
  // and 0.06 ns a product.
  const double L = static_cast<double>(mode_.shape.length);
  const double pairs = 0.73 + passFraction_ * L * 0.088;
  // Rows must win by a fifth, for the model's roughness.
  const double rows = 1.2 + L * 0.06 / static_cast<double>(candidates);
  return 0.8 * pairs - rows;
}

WindowRows::WindowRows(const WindowMode& mode, const PageContainer& elements, const std::vector<GlobalIndex>& ids,
                       Choice choice)
    : mode_(mode), choice_(choice) {
  const std::int64_t L = mode.shape.length;
  const std::int64_t S = mode.shape.step;
  if (S >= L) return;  // windows that share no sample share no terms
  std::vector<SampleSpan> spans;
  for (std::size_t q = 0; q < ids.size();) {
    // A flat window's values are all zero (window_source.h): no row for it.
    if (mode.shape.znorm && allZero(elements.series(q), L)) {
      ++q;
      continue;
    }
    std::size_t end = q + 1;
    while (end < ids.size() && ids[end] == ids[end - 1] + 1 && !(mode.shape.znorm && allZero(elements.series(end), L)))
      ++end;
    if (end - q >= 2) {
      Run run;
      run.first = ids[q];
      run.count = static_cast<GlobalIndex>(end - q);
      runs_.push_back(run);
      // Each window's samples and the S after it, for its step to the next.
      spans.push_back({run.first * S, (run.first + run.count - 1) * S + L + S});
    }
    q = end;
  }
  std::size_t at = 0;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    runs_[r].samplesAt = at;
    at += static_cast<std::size_t>(spans[r].end - spans[r].begin);
  }
  spans_ = std::move(spans);
}

void WindowRows::refineBlock(const PageContainer& block, const PageNumbering& numbering, const BlockSamples& samples,
                             const PageContainer& elements, const std::vector<GlobalIndex>& ids, double r2,
                             std::vector<double>& nnDists, std::vector<GlobalIndex>& nnIndices,
                             std::vector<std::int64_t>& removedBy, CancelFlag cancel) {
  const std::int64_t L = mode_.shape.length;
  const std::int64_t S = mode_.shape.step;
  const bool znorm = mode_.shape.znorm;
  const std::size_t n = block.size();

  // The candidates as they are now, in chunks of rows: consecutive windows
  // of one run, at most kRestartSteps + 1 a chunk.
  struct Chunk {
    std::size_t first, last;  // candidate positions [first, last)
    std::size_t run;
  };
  std::vector<Chunk> chunks;
  std::vector<char> inChunk(ids.size(), 0);
  for (std::size_t q = 0, r = 0; q < ids.size() && n > 0;) {
    while (r < runs_.size() && runs_[r].first + runs_[r].count <= ids[q]) ++r;
    if (r == runs_.size() || ids[q] < runs_[r].first) {
      ++q;
      continue;
    }
    std::size_t end = q + 1;
    while (end < ids.size() && ids[end] == ids[end - 1] + 1 && ids[end] < runs_[r].first + runs_[r].count &&
           end - q <= kRestartSteps)
      ++end;
    if (end - q >= 2) {
      chunks.push_back({q, end, r});
      std::fill(inChunk.begin() + static_cast<std::ptrdiff_t>(q), inChunk.begin() + static_cast<std::ptrdiff_t>(end),
                1);
    }
    q = end;
  }

  // The candidates of no chunk pair by pair first, which measures the
  // fraction of pairs the segment bound lets through to the direct kernel;
  // then the chunks for which rows cost more, by that fraction, the same way.
  bool measured = false;
  const auto scanPairs = [&](const std::vector<char>& skip) {
    std::vector<NeighbourQuery> queries;
    std::vector<std::size_t> of;
    for (std::size_t q = 0; q < ids.size(); ++q) {
      if (skip[q]) continue;
      NeighbourQuery query;
      query.series = elements.series(q);
      query.nearest = ind_nndist{ids[q], nnDists[q], nnIndices[q]};
      queries.push_back(query);
      of.push_back(q);
    }
    if (queries.empty()) return;
    ScanCounts counts;
    // The block's segment means are measured once, by the first scan.
    scanQueriesOnPage(queries, block, numbering, 0, n, r2, measured ? &scratch_ : nullptr, cancel, &scratch_, &counts);
    measured = true;
    if (counts.pairs >= kMeasuredPairs) passFraction_ = static_cast<double>(counts.compared) / counts.pairs;
    for (std::size_t k = 0; k < queries.size(); ++k) {
      const std::size_t q = of[k];
      removedBy[q] = queries[k].removedAt;
      if (removedBy[q] < 0) {
        nnDists[q] = queries[k].nearest.distance;
        nnIndices[q] = queries[k].nearest.neighbour;
      }
    }
  };
  scanPairs(inChunk);
  if (choice_ == kWhenCheaper) {
    std::vector<char> skip(ids.size(), 1);
    std::vector<Chunk> chosen;
    double saved = 0;  // ns
    for (const Chunk& chunk : chunks) {
      const double perPair = rowsSaving(chunk.last - chunk.first);
      if (perPair > 0) {
        chosen.push_back(chunk);
        saved += perPair * static_cast<double>(chunk.last - chunk.first) * static_cast<double>(n);
      }
    }
    // Before the runs' samples are read, rows must save more than reading
    // them costs (about 10 ns a sample of the recording up to the last run).
    if (samples_.empty() && !spans_.empty() && saved < 10.0 * static_cast<double>(spans_.back().end)) chosen.clear();
    bool any = false;
    std::size_t next = 0;
    for (const Chunk& chunk : chunks) {
      if (next < chosen.size() && chosen[next].first == chunk.first) {
        ++next;
        continue;
      }
      std::fill(skip.begin() + static_cast<std::ptrdiff_t>(chunk.first),
                skip.begin() + static_cast<std::ptrdiff_t>(chunk.last), 0);
      any = true;
    }
    if (any) scanPairs(skip);
    chunks = std::move(chosen);
  }
  if (chunks.empty()) return;
  // The runs' samples, read when rows are first chosen.
  if (samples_.empty()) samples_ = readSpans(mode_.place, spans_);

  BlockTerms terms;
  makeBlockTerms(terms, numbering, n, samples, mode_.shape);
  const Kernels& kernels = activeKernels();
  const DistanceKernel direct = kernels.distance;
  const double dL = static_cast<double>(L);
  const double kernelError = 2 * static_cast<double>(L + 2) * kU;  // the direct kernel's relative error

  // Few chunks would leave threads idle: the block is also cut into parts,
  // each scanned apart from the prior bests and combined in block order as
  // scanQueriesOnPage combines its parts; a part passes over the candidates
  // an earlier part removed.
  const auto threads = static_cast<std::size_t>(threadCount());
  const std::size_t wanted = threads <= 1 ? 1 : (threads * 4 + chunks.size() - 1) / chunks.size();
  const std::size_t parts = std::max<std::size_t>(1, std::min(wanted, n / kFirstStretch));
  const std::size_t count = ids.size();
  std::vector<ind_nndist> partBests(parts * count);
  std::vector<std::int64_t> partRemovals(parts * count, -1);
  std::vector<std::atomic<std::size_t>> removedIn(count);
  for (auto& r : removedIn) r.store(parts, std::memory_order_relaxed);
  const auto tasks = static_cast<std::int64_t>(chunks.size() * parts);
#pragma omp parallel
  {
    // A stretch at a time, and the position before it.
    RowScratch s;
    s.cPrev.resize(kStretch + 1);
    s.ePrev.resize(kStretch + 1);
    s.c.resize(kStretch + 1);
    s.e.resize(kStretch + 1);
    s.low.resize(kStretch + 1);
    std::vector<RowCandidate> cands;
    std::vector<ind_nndist> bests;
    std::vector<std::int64_t> removals;
    std::vector<double> edgeC, edgeE;
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t task = 0; task < tasks; ++task) {
      const Chunk& chunk = chunks[static_cast<std::size_t>(task) / parts];
      const std::size_t part = static_cast<std::size_t>(task) % parts;
      const std::size_t begin = n * part / parts;
      const std::size_t end = n * (part + 1) / parts;
      const Run& run = runs_[chunk.run];
      const std::size_t m = chunk.last - chunk.first;
      if (cands.size() < m) cands.resize(m);
      bests.resize(m);
      removals.assign(m, -1);
      edgeC.assign(m, 0);
      edgeE.assign(m, 0);
      for (std::size_t c = 0; c < m; ++c) {
        const std::size_t q = chunk.first + c;
        const double* x = samples_.data() + run.samplesAt + static_cast<std::size_t>((ids[q] - run.first) * S);
        makeCandidate(cands[c], x, mode_.shape);
        bests[c] = ind_nndist{ids[q], nnDists[q], nnIndices[q]};
        if (c > 0) {
          RowCandidate& before = cands[c - 1];
          rowStepTerms(x - S, L, S, before.mean, cands[c].mean, before.df.data(), before.dg.data(), before.absDf.data(),
                       before.errDg.data());
        }
      }
      // The block in stretches that grow, so that a candidate with a close
      // neighbour early in the block is settled before its whole row is made.
      std::size_t firstAlive = 0;
      std::size_t lastAlive = m;  // past the last
      const auto gone = [&](std::size_t c) {
        return removals[c] >= 0 || removedIn[chunk.first + c].load(std::memory_order_relaxed) < part;
      };
      for (std::size_t from = begin, size = kFirstStretch; from < end;
           from += size, size = std::min(2 * size, kStretch)) {
        while (firstAlive < lastAlive && gone(firstAlive)) ++firstAlive;
        while (lastAlive > firstAlive && gone(lastAlive - 1)) --lastAlive;
        if (firstAlive == lastAlive || cancel.raised()) break;
        const std::size_t to = std::min(end, from + size);
        // The rows of the stretch are held from `base`, the position before
        // it when the stretch before was made; the kernels see the block
        // from there.
        const std::size_t base = from > begin ? from - 1 : from;
        RowBlock view = terms.view;
        view.offset += base;
        view.shiftedMean += base;
        view.restartWeight += base;
        view.df += base * static_cast<std::size_t>(S);
        view.dg += base * static_cast<std::size_t>(S);
        view.absDf += base * static_cast<std::size_t>(S);
        view.errDg += base * static_cast<std::size_t>(S);
        const std::size_t rFrom = from - base;
        const std::size_t rTo = to - base;
        // The last values of the row before in the stretch before.
        double carriedC = 0;
        double carriedE = 0;
        for (std::size_t c = firstAlive; c < lastAlive; ++c) {
          const std::size_t q = chunk.first + c;
          const GlobalIndex id = ids[q];
          const RowCandidate& self = cands[c];
          std::swap(s.cPrev, s.c);
          std::swap(s.ePrev, s.e);
          if (c == firstAlive) {
            kernels.rowStart(self.view, view, rFrom, rTo, s.c.data(), s.e.data());
          } else {
            // The row of the window before, stepped to this one where the
            // block's windows follow each other, started afresh elsewhere.
            if (from > begin) {
              s.cPrev[0] = carriedC;
              s.ePrev[0] = carriedE;
            }
            for (std::size_t p = from; p < to;) {
              if (p == begin || !terms.followed[p - 1]) {
                kernels.rowStart(self.view, view, p - base, p - base + 1, s.c.data(), s.e.data());
                ++p;
                continue;
              }
              std::size_t stop = p + 1;
              while (stop < to && terms.followed[stop - 1]) ++stop;
              kernels.rowStep(cands[c - 1].view, view, p - base, stop - base, s.cPrev.data(), s.ePrev.data(),
                              s.c.data(), s.e.data());
              p = stop;
            }
          }
          carriedC = edgeC[c];
          carriedE = edgeE[c];
          edgeC[c] = s.c[rTo - 1];
          edgeE[c] = s.e[rTo - 1];
          if (gone(c)) continue;

          // Bounds of every pair's squared distance, and the least upper bound.
          std::size_t lo = 0;
          std::size_t hi = 0;
          numbering.excluded(id, n, lo, hi);
          const double ownScale = 1.0 / self.deviation;
          const double ownSquares = dL * self.deviation * self.deviation;
          double least = kInf;
          const std::size_t ranges[2][2] = {{from, std::clamp(lo, from, to)}, {std::clamp(hi, from, to), to}};
          for (const auto& range : ranges) {
            if (znorm) {
              least = std::min(least, kernels.rowBounds(s.c.data(), s.e.data(), terms.scale.data() + base, ownScale, L,
                                                        range[0] - base, range[1] - base, s.low.data()));
              continue;
            }
            for (std::size_t p = range[0]; p < range[1]; ++p) {
              const double C = s.c[p - base];
              const double dm = self.mean - terms.mean[p];
              const double squares = ownSquares + dL * terms.deviation[p] * terms.deviation[p] + dL * dm * dm;
              const double D = squares - 2 * C;
              const double eps = 2 * s.e[p - base] * (1 + 1e-6) + 16 * kU * (squares + 2 * std::fabs(C)) +
                                 8 * kU * dL * std::fabs(dm) * (std::fabs(self.mean) + std::fabs(terms.mean[p]));
              s.low[p - base] = D - eps;
              const double high = D + eps;
              if (high < least) least = high;
            }
          }
          const double slack = self.slack + terms.slack;
          // Above `t` as the direct kernel computes it, for certain, when
          // low passes this (docs/design.md, "The running rows").
          const auto lowFor = [&](double t) {
            const double root = std::sqrt(t / (1 - kernelError)) * (1 + 4 * kU) + slack;
            return root * root * (1 + 4 * kU);
          };
          double leastDirect = kInf;
          if (least < kInf) {
            const double root = std::sqrt(std::max(least, 0.0)) * (1 + 4 * kU) + slack;
            leastDirect = root * root * (1 + kernelError) * (1 + 4 * kU);
          }
          ind_nndist& best = bests[c];
          double limit = lowFor(std::max(r2, std::min(best.distance, leastDirect)));
          const float* series = elements.series(q);
          for (const auto& range : ranges) {
            for (std::size_t p = range[0]; p < range[1] && removals[c] < 0; ++p) {
              if (s.low[p - base] > limit) continue;
              const double d = direct(block.series(p), series, L, true, best.distance);
              if (d < r2) {
                removals[c] = static_cast<std::int64_t>(p);
                std::atomic<std::size_t>& in = removedIn[q];
                std::size_t seen = in.load(std::memory_order_relaxed);
                while (part < seen && !in.compare_exchange_weak(seen, part, std::memory_order_relaxed)) {
                }
                break;
              }
              if (d < best.distance) {
                best.distance = d;
                best.neighbour = numbering.at(p);
                limit = lowFor(std::max(r2, std::min(best.distance, leastDirect)));
              }
            }
          }
        }
      }
      for (std::size_t c = 0; c < m; ++c) {
        partRemovals[part * count + chunk.first + c] = removals[c];
        partBests[part * count + chunk.first + c] = bests[c];
      }
    }
  }
  cancel.check();
  // The first part that removed a candidate holds its first removing
  // window; else a later part's best counts only when strictly smaller.
  for (const Chunk& chunk : chunks) {
    for (std::size_t q = chunk.first; q < chunk.last; ++q) {
      removedBy[q] = -1;
      for (std::size_t part = 0; part < parts; ++part) {
        const std::size_t at = part * count + q;
        if (partRemovals[at] >= 0) {
          removedBy[q] = partRemovals[at];
          break;
        }
        if (partBests[at].distance < nnDists[q]) {
          nnDists[q] = partBests[at].distance;
          nnIndices[q] = partBests[at].neighbour;
        }
      }
    }
  }
}

}  // namespace vintrel
