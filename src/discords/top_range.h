// The ranges of the rounds of a top-K discord search (--top K).
//
// The two passes at range r find exactly the series whose nearest neighbour
// lies at r or more. If at least K survive, the K largest of them are the
// answer; so any r at or below the K-th largest nearest-neighbour distance d_K
// gives the answer in one round. A range a little below d_K costs about as
// much as d_K itself; one far below costs much more (the candidate memory
// keeps every series without a neighbour within r, and on series with a flat
// tail of distances, such as z-normalised ones, that number grows fast); one
// above d_K costs a round. The rule (docs/design.md tells the measurements):
//
// - Start: a uniform sample of m series (sampleSizeFor) of the first pages,
//   as many as hold it (TopDiscordSearch), or of the whole database after a
//   first round that held far more candidates than it foresaw. The K-th largest
//   nearest-neighbour distance within the sample is taken for d_K: a sample
//   has fewer series far from all others, but each of its series is farther
//   from its neighbour, and on random walks the two nearly cancel. It is
//   lowered a little, by the sample's own slope (how fast its ranks fall
//   with the distance), to expect 1.5 K discords. A sample of the whole
//   database gives d_K exactly.
// - The second pass of a round removes candidates only below a lower range
//   (all of them survive it when the first pass kept few, refineRange), so
//   every candidate left has its exact nearest-neighbour distance. These are
//   kept over the rounds, and their series are not searched again.
// - After a round with n < K discords: where the slope expects 3 K discords
//   (ln(3K/n) / slope lower), or the sample's start when the round (at a
//   hint) lay above it; but when K exact distances lie at q or more and q is
//   as high, q: a round there is sure to find K. In window mode the sample's
//   top events get their exact distances over the whole recording after the
//   first round that finds too few, and q is taken whenever there is one: on
//   a repetitive recording the sample's windows rarely meet their repeats,
//   so its distances, and the slope from them, overestimate.
// - A round whose candidate memory passes --max-memory is cut short, and the
//   range goes up: to a proven range or the sample's start when one lies
//   above, else twice the range; never to a range cut before nor to one that
//   found too few (halfway between them when the rule would).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ranks.h"
#include "base/types.h"
#include "pages/page_container.h"

namespace vintrel {

// The sample size for a database of `dbSize` series and the top `k`: all of
// them up to 4096, else 2 * sqrt(dbSize * k) within 4096 .. 16384.
std::int64_t sampleSizeFor(GlobalIndex dbSize, std::int64_t k);

// Squared nearest-neighbour distances within `sample` (the kernels in use,
// never a series with itself; +infinity with no other series), one per
// series. Runs on the run's threads; the result does not depend on their
// number. With `ids` (the series' global indices, ascending), pairs whose
// indices are less than `zone` apart are not measured: window mode's
// trivial matches. With several `ranks` (collective) each measures the rows
// of its share (firstSampleRowOf) and the minima are reduced over the ranks.
void sampleNeighbourDistances(const PageContainer& sample, std::vector<double>& nn2, const GlobalIndex* ids = nullptr,
                              GlobalIndex zone = 1, Ranks& ranks = oneProcessRanks());

// The largest squared nearest-neighbour distances within `sample` that
// matter, for much less than sampleNeighbourDistances when `need` is small:
// a series is let go once one pair shows its distance below the `need`-th
// largest proved so far. nn2 gets one entry per series; sorted, its `need`
// largest are those of sampleNeighbourDistances (without ids, one rank), on
// any number of threads. Each other entry is the distance to some other
// series, below them, and may differ with the threads.
void sampleLargestNeighbourDistances(const PageContainer& sample, std::size_t need, std::vector<double>& nn2);

// How many of the largest sampled distances estimateRange reads for a
// sample of m series of a database of `dbSize` and the top k: those down to
// ten times the rank it takes for the k-th, at most m.
std::int64_t rangeRanksRead(std::int64_t m, GlobalIndex dbSize, std::int64_t k);

// What the sample says of the top k of `dbSize` series: where to start, and
// how fast the number of discords grows as the range goes down.
struct RangeEstimate {
  double start = 0;  // the first round's range; never negative, at most kLargestRange
  // d ln(discords) / d(-range) near the start: ln 10 over the distance from
  // sampled rank a to rank 10a (+infinity when they are equal).
  double slope = 0;
};

// The estimate from the distances of sampleNeighbourDistances over a uniform
// sample of nn2.size() series: the sampled distance of rank k (for k up to a
// quarter of the sample, else of the rank k*m/N of the same share), lowered
// to where the slope expects kStartAim times as many discords (by at most a
// tenth). When the sample is the database, the K-th distance itself (just
// below it).
RangeEstimate estimateRange(const std::vector<double>& nn2, GlobalIndex dbSize, std::int64_t k);

// The first round aims at this many times k discords, the next rounds at
// kNextAim times: a round a little below the K-th distance costs less than
// another round, one far below it more.
inline constexpr double kStartAim = 1.5;
inline constexpr double kNextAim = 3;

// A range whose square no finite squared distance of two series reaches in
// practice, and that still squares to a finite number.
inline constexpr double kLargestRange = 1e150;

// The range below which the second pass of a round at `range` removes
// candidates, when the first pass left `candidates`: 0 (every candidate gets
// its exact neighbour) up to 4k + 64 candidates, else 0.8 * range.
double refineRange(double range, std::size_t candidates, std::int64_t k);

// A range that passes the memory bound and one that finds too few this
// close together (relative to the higher) end the search: halving the gap
// further would take a round for each bit of the range, and a range a
// hundredth below the one that found too few holds about as many candidates.
inline constexpr double kRangeBoundsMeet = 0.01;

// What the rounds so far have proved.
struct RangeBounds {
  double tooHigh = -1;   // the lowest range that found fewer than k discords; -1: none yet
  double tooLarge = -1;  // the highest range whose memory passed the bound; -1: none yet
};

// The range below `bounds.tooHigh` whose round is sure to find `k` discords
// because k exact nearest-neighbour distances (squared, `exact2`, any order)
// lie at it or above; none when fewer than k are known, or when it is not
// above bounds.tooLarge.
std::optional<double> provenRange(const std::vector<double>& exact2, std::int64_t k, const RangeBounds& bounds);

// The next range after a round at `range` that found `found` (< k) discords
// (`cut` false) or passed the memory bound (`cut` true), bounds already
// updated with it. Too few: where the slope expects kNextAim * k discords
// (lowered by 2 % to 50 % of the range), or the sample's start when the
// round lay above it; the proven range instead when that is as high, or
// whenever there is one with `provenFirst` (window mode, where the proven
// range comes from the sample's top events). Cut: the proven range, else the sample's start,
// else twice the range. Always strictly between bounds.tooLarge and bounds.tooHigh (halfway when the rule leaves them);
// none when they lie within kRangeBoundsMeet of each other, or after a cut
// at range 0 with no start above it.
std::optional<double> nextRange(double range, bool cut, std::size_t found, const RangeBounds& bounds,
                                const std::vector<double>& exact2, std::int64_t k,
                                const std::optional<RangeEstimate>& estimate, bool provenFirst = false);

}  // namespace vintrel
