// Window mode's second pass by running rows: the running covariance against
// exact sums within its error bound, and whole searches by rows against the
// pair scan (every report byte for byte) and a brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/threads.h"
#include "discords/discord_detector.h"
#include "io/run_reports.h"
#include "kernels/kernels.h"
#include "recording/window_stats.h"
#include "support/blackbox.h"
#include "support/kernel_sets.h"
#include "support/pages.h"
#include "support/text_console.h"
#include "support/window_reference.h"

namespace vintrel {
namespace {

using testing::randomWalk;
using testing::TempFolder;

// Recordings that are hard on a running sum.
std::vector<double> levelWithWiggles(std::size_t n) {
  std::vector<double> x = randomWalk(n, 7);
  for (double& v : x) v = 1e8 + 1e-3 * v;
  return x;
}

std::vector<double> withSpikes(std::vector<double> x) {
  for (std::size_t i = 97; i < x.size(); i += 613) x[i] += (i % 2 == 0 ? 1e7 : -3e6);
  return x;
}

// Windows barely above flat: a level of 1 with wiggles of 1e-5 of it.
std::vector<double> nearlyFlat(std::size_t n) {
  std::vector<double> x = randomWalk(n, 11);
  for (double& v : x) v = 1.0 + 1e-5 * std::sin(v);
  return x;
}

std::vector<double> withFlatStretches(std::vector<double> x) {
  for (std::size_t i = 300; i < 300 + 150 && i < x.size(); ++i) x[i] = 4.0;
  for (std::size_t i = 1100; i < 1100 + 400 && i < x.size(); ++i) x[i] = -2.5;
  return x;
}

std::vector<double> withMissing(std::vector<double> x) {
  for (std::size_t i = 211; i < x.size(); i += 701) x[i] = std::nan("");
  return x;
}

// A beat repeated exactly, so that many distances tie, with one odd beat.
std::vector<double> repeatedBeat(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = i % 50;
    x[i] = k < 5 ? static_cast<double>(k * k) : static_cast<double>(k % 7);
  }
  for (std::size_t i = 1210; i < 1240 && i < n; ++i) x[i] += 3.0;
  return x;
}

struct Recording {
  const char* name;
  std::vector<double> x;
};

std::vector<Recording> recordings(std::size_t n) {
  return {{"walk", randomWalk(n, 3)},
          {"level 1e8", levelWithWiggles(n)},
          {"spikes", withSpikes(randomWalk(n, 5))},
          {"nearly flat", nearlyFlat(n)},
          {"flat stretches", withFlatStretches(randomWalk(n, 9))},
          {"missing", withMissing(randomWalk(n, 13))},
          {"repeated beat", repeatedBeat(n)}};
}

// The exact centred covariance of windows a and b (starts), in long double.
long double exactCovariance(const std::vector<double>& x, std::int64_t a, std::int64_t b, std::int64_t L) {
  long double ma = 0;
  long double mb = 0;
  for (std::int64_t k = 0; k < L; ++k) {
    ma += x[static_cast<std::size_t>(a + k)];
    mb += x[static_cast<std::size_t>(b + k)];
  }
  ma /= L;
  mb /= L;
  long double c = 0;
  for (std::int64_t k = 0; k < L; ++k)
    c += (x[static_cast<std::size_t>(a + k)] - ma) * (x[static_cast<std::size_t>(b + k)] - mb);
  return c;
}

void statsOf(const double* x, std::int64_t L, double& mean, double& deviation) {
  WindowSums sums;
  for (std::int64_t k = 0; k < L; ++k) sums.enter(x[k]);
  mean = sums.mean(L);
  deviation = sums.deviation(L);
}

TEST(RunningRows, TheCovarianceStaysWithinItsBoundAlongLongRows) {
  // A query steps 300 windows down the diagonals (past the restarts the
  // search makes) over every window of the recording; at every step each
  // pair's running value must lie within its bound of the exact sum.
  constexpr std::size_t kSamples = 1200;
  constexpr std::int64_t kSteps = 300;
  for (const InstructionSet set : testing::supportedSets()) {
    const Kernels& kernels = kernelsOf(set);
    for (const Recording& rec : recordings(kSamples)) {
      if (std::string(rec.name) == "missing") continue;  // no window with a gap is a series
      for (const std::int64_t L : {16, 100}) {
        for (const std::int64_t S : {1, 3}) {
          SCOPED_TRACE(std::string(kernels.name) + " " + rec.name + " L " + std::to_string(L) + " S " +
                       std::to_string(S));
          const std::vector<double>& x = rec.x;
          const std::int64_t windows = (static_cast<std::int64_t>(x.size()) - L) / S + 1;
          const std::int64_t n = windows - 1;  // the block's windows, each with a next one
          std::vector<double> mean(static_cast<std::size_t>(windows)), dev(mean.size());
          for (std::int64_t w = 0; w < windows; ++w)
            statsOf(x.data() + w * S, L, mean[static_cast<std::size_t>(w)], dev[static_cast<std::size_t>(w)]);
          const double shift = mean[0];
          std::vector<double> y(x.size());
          for (std::size_t k = 0; k < x.size(); ++k) y[k] = x[k] - shift;
          std::vector<std::int64_t> offset(static_cast<std::size_t>(n));
          std::vector<double> shifted(offset.size()), weight(offset.size());
          const auto terms = static_cast<std::size_t>(n * S);
          std::vector<double> df(terms), dg(terms), absDf(terms), errDg(terms);
          for (std::int64_t p = 0; p < n; ++p) {
            const auto u = static_cast<std::size_t>(p);
            offset[u] = p * S;
            shifted[u] = mean[u] - shift;
            double squares = 0;
            for (std::int64_t k = 0; k < L; ++k)
              squares += y[static_cast<std::size_t>(p * S + k)] * y[static_cast<std::size_t>(p * S + k)];
            weight[u] = rowRestartWeight(std::sqrt(squares) * 1.01, L, mean[u], shift, dev[u]);
            rowStepTerms(x.data() + p * S, L, S, mean[u], mean[u + 1], &df[u * S], &dg[u * S], &absDf[u * S],
                         &errDg[u * S]);
          }
          const RowBlock block{y.data(),
                               offset.data(),
                               shifted.data(),
                               weight.data(),
                               df.data(),
                               dg.data(),
                               absDf.data(),
                               errDg.data(),
                               L,
                               S};
          const std::int64_t first = 2;
          std::vector<double> centred(static_cast<std::size_t>(L));
          std::vector<double> qDf(static_cast<std::size_t>(S)), qDg(qDf.size()), qAbs(qDf.size()), qErr(qDf.size());
          std::vector<double> c(static_cast<std::size_t>(n)), e(c.size()), cNext(c.size()), eNext(c.size());
          RowQuery q;
          rowCentre(x.data() + first * S, L, mean[first], centred.data(), q);
          kernels.rowStart(q, block, 0, static_cast<std::size_t>(n), c.data(), e.data());
          long double worst = 0;  // the largest error over its bound
          double widest = 0;      // the largest bound over L deviation^2
          for (std::int64_t step = 0;; ++step) {
            const std::int64_t i = first + step;
            for (std::int64_t p = 0; p < n; ++p) {
              const auto u = static_cast<std::size_t>(p);
              const long double exact = exactCovariance(x, i * S, p * S, L);
              const long double error = std::fabs(static_cast<long double>(c[u]) - exact);
              worst = std::max(worst, error / e[u]);
              widest = std::max(widest, e[u] / (static_cast<double>(L) * dev[static_cast<std::size_t>(i)] * dev[u]));
            }
            if (step == kSteps || i + 1 >= windows) break;
            // The query's step to window i + 1.
            rowStepTerms(x.data() + i * S, L, S, mean[static_cast<std::size_t>(i)],
                         mean[static_cast<std::size_t>(i + 1)], qDf.data(), qDg.data(), qAbs.data(), qErr.data());
            q.df = qDf.data();
            q.dg = qDg.data();
            q.absDf = qAbs.data();
            q.errDg = qErr.data();
            rowCentre(x.data() + (i + 1) * S, L, mean[static_cast<std::size_t>(i + 1)], centred.data(), q);
            kernels.rowStart(q, block, 0, 1, cNext.data(), eNext.data());
            kernels.rowStep(q, block, 1, static_cast<std::size_t>(n), c.data(), e.data(), cNext.data(), eNext.data());
            std::swap(c, cNext);
            std::swap(e, eNext);
          }
          EXPECT_LE(worst, 1.0L);
          // The bound is of use: far below the covariance's own scale,
          // except where a window is flat next to its level.
          if (std::string(rec.name) == "walk") {
            EXPECT_LT(widest, 1e-9);
          }
        }
      }
    }
  }
}

// The console and the four reports of a window-mode -t 1 run in this process.
std::string windowRun(const TempFolder& db, const std::string& file, std::int64_t L, std::int64_t S,
                      std::int64_t exclusion, bool znorm, double r, WindowRows::Choice rows) {
  const std::string folder = db.prefix();
  testing::TextConsole console;
  {
    RunReports reports(console, folder, {kDiscordRunLog, kMemoryLog, kDiscordValues, kDiscordIndices});
    DiscordConfig config;
    config.folder = folder.c_str();
    config.threshold = r;
    config.window.place.file = file.c_str();
    config.window.shape = WindowShape{L, S, znorm};
    config.window.exclusion = exclusion;
    config.windowRows = rows;
    DiscordDetector detector(config, reports);
    detector.findDiscords();
    commitReports();
  }
  std::string all = testing::maskTimes(console.str(), testing::timeLabels());
  for (const char* name : {kDiscordRunLog, kMemoryLog, kDiscordIndices, kDiscordValues})
    all += std::string("== ") + name + "\n" + testing::maskTimes(db.read(name), testing::timeLabels());
  return all;
}

TEST(WindowRows, RowsGiveThePairScansReportsAndTheBruteForceDiscords) {
  // Every recording, window length, step and exclusion, at 0, where every
  // window survives with its exact neighbour (ties included), on one thread
  // and several; and with the brute force, on each instruction set, at a
  // range that leaves a few percent of the windows and removes the rest.
  constexpr std::size_t kSamples = 1700;
  TempFolder db;
  for (const Recording& rec : recordings(kSamples)) {
    db.write("rec.npy", testing::npyOfDoubles(rec.x));
    const std::string file = (db.path() / "rec.npy").string();
    for (const std::int64_t L : {16, 100}) {
      for (const std::int64_t S : {1, 3}) {
        for (const std::int64_t E : {L, 2 * L}) {
          for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(rec.name) + " L " + std::to_string(L) + " S " + std::to_string(S) + " E " +
                         std::to_string(E) + " threads " + std::to_string(threads));
            const ThreadCountScope scope(threads);
            EXPECT_EQ(windowRun(db, file, L, S, E, true, 0, WindowRows::kAlways),
                      windowRun(db, file, L, S, E, true, 0, WindowRows::kNever));
          }
        }
      }
    }
    const std::int64_t L = 16;
    const testing::ReferenceWindows w = testing::referenceWindows(rec.x, L, 1, true);
    const auto nn = testing::referenceNeighbours(w, L);
    std::vector<double> d;
    for (const auto& e : nn) d.push_back(e.dist);
    std::sort(d.begin(), d.end());
    // Halfway between two distances, so that rounding decides no window.
    std::size_t at = d.size() * 97 / 100;
    while (at + 1 < d.size() && d[at + 1] - d[at] < 1e-3 * d[at]) ++at;
    const double r = (d[at] + d[at + 1]) / 2;
    const auto want = testing::referenceDiscords(nn, 1, L, r, -1);
    for (const InstructionSet set : testing::supportedSets()) {
      SCOPED_TRACE(std::string(rec.name) + " " + kernelsOf(set).name + " r " + std::to_string(r));
      const KernelScope kernels(set);
      EXPECT_EQ(windowRun(db, file, L, 1, L, true, r, WindowRows::kAlways),
                windowRun(db, file, L, 1, L, true, r, WindowRows::kNever));
      std::istringstream lines(db.read(kDiscordIndices));
      std::size_t k = 0;
      std::string line;
      for (; std::getline(lines, line); ++k) {
        ASSERT_LT(k, want.size());
        std::istringstream fields(line);
        std::int64_t id = 0, nb = 0;
        double dist = 0;
        fields >> id >> dist >> nb;
        EXPECT_EQ(id, want[k].id);
        EXPECT_NEAR(dist, want[k].dist, 2e-5 * want[k].dist + 1e-5);
        EXPECT_EQ(nb, want[k].nn);
      }
      EXPECT_EQ(k, want.size());
      EXPECT_GT(k, 0u);
    }
  }
}

TEST(WindowRows, RawWindowsByRowsAsByPairs) {
  TempFolder db;
  for (const Recording& rec : recordings(1500)) {
    db.write("rec.npy", testing::npyOfDoubles(rec.x));
    const std::string file = (db.path() / "rec.npy").string();
    for (const double r : {0.0, 5.0}) {
      SCOPED_TRACE(std::string(rec.name) + " r " + std::to_string(r));
      EXPECT_EQ(windowRun(db, file, 40, 1, 40, false, r, WindowRows::kAlways),
                windowRun(db, file, 40, 1, 40, false, r, WindowRows::kNever));
    }
  }
}

}  // namespace
}  // namespace vintrel
