// TopDiscordSearch: the K most unusual series of a database (-t 1 --top K).
//
// The answer is the K series with the largest nearest-neighbour distances
// (never a series with itself), by decreasing distance, equal distances by
// increasing global index: what a brute force over all pairs gives. It runs
// the two passes of DiscordDetector at a range r in rounds until one finds
// at least K discords (top_range.h says how the ranges are chosen); the
// distances proved in earlier rounds are kept, and their series are not
// searched again. Only one page is in memory at a time, besides the
// candidates, the series with proved distances and the sample.
//
// Console, per round:
//   "Round <i>: range <r>", then the lines of both passes as -t 1 prints
//   them, then one of
//   "Round <i>: <n> discords at range <r>: the top <K> are exact"
//   "Round <i>: <n> discords at range <r>, fewer than <K>: next range <r'>"
//   "Round <i>: the candidate memory passed --max-memory <m> at range <r>: next range <r'>"
// with every range written rounded down at six digits (rangeTextRoundedDown).
// A round at range 0 searches the series whose nearest neighbour lies above 0
// (an exact duplicate removes its copy from the candidates, so duplicates
// never all become candidates), and ends with
//   "Round <i>: <n> discords above range 0: the top <K> are exact"
//   "Round <i>: <n> discords above range 0, fewer than <K>: the others are at distance 0"
// the others then being the first series by index, each with the first
// identical series as its neighbour (identical_neighbours.h).
// Before the first round that needs it, the sample's lines (as -t 0), with
// "Series in the database: <N>" or "Series in the first <j> of <p> pages:
// <n>" before its size. A first round from a sample of only some pages that
// holds more than firstRoundCandidates(K) candidates ends with
//   "Round 1: the candidate memory passed <n> series at range <r>, far more
//   than the sample of the first pages foresees: next range from a sample of
//   every page"
// followed by "Series in the database: <N>" and the lines of a sample of every
// page. After the last round: "Threshold = <r>" and the discord blocks.
//
// In window mode (`window`, set before the run) the rounds run on the
// recording's windows, and the top K are K different events: the K-th is the
// window of largest distance (ties to the smaller index) among those at least
// the exclusion zone from every earlier one. A round at r gives them once K
// such windows lie at r or above: every window with a neighbour at r or more
// is known with its exact distance then. The sample is of windows
// ("Windows in the recording: <n>"), and its distances skip trivial matches.
// The four report files are those of -t 1; every round adds its lines to
// the run log and the memory log (a round cut short only the memory-log lines
// of the pages it finished). Over several ranks a round is cut when one rank's
// memory passes --max-memory during its share or the gathered memory does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ranks.h"
#include "base/types.h"
#include "discords/discord_detector.h"
#include "discords/top_range.h"
#include "io/console.h"
#include "pages/page_pass.h"
#include "threshold/sample_reader.h"

namespace vintrel {

// One round of the search: its range, how it ended and the discords it
// proved at that range (0 when it was cut).
struct TopRound {
  enum class End { kEnough, kTooFew, kCut };
  double range = 0;
  End end = End::kEnough;
  std::int64_t discords = 0;
  std::int64_t candidates = 0;  // the candidate memory after the first pass (0 when cut)
  std::int64_t survivors = 0;   // the candidates left after the second pass, those proved before not counted
};

// What a --top search is asked.
struct TopConfig {
  const char* folder = nullptr;             // the -f text, borrowed
  std::int64_t k = 1;                       // K >= 1
  std::optional<double> hint;               // the first round's range; none: from the sample
  int numPages = 1;                         // -p
  std::optional<std::uint64_t> seed;        // seeds the sample; none: the calendar time (drawnSeed())
  std::int64_t maxMemory = kNoMemoryBound;  // bytes of the candidate memory of each round and of the sample
  WindowMode window;                        // window mode, when on
  PassListener* listener = nullptr;         // told of every pass, its phase named after the round ("Round 2  Phase 1")
  const MemoryPages* memory = nullptr;      // the database in memory instead of page files (DiscordConfig::memory)
};

class TopDiscordSearch {
 public:
  // The four reports are those of DiscordDetector. Console lines go to
  // `console`.
  // With several `ranks` (not in window mode) every pass reads this rank's
  // share of the pages and the ranks merge what they found, so that each
  // round's decisions are the same on every rank (see "Ranks" in
  // docs/design.md for what depends on the shares).
  TopDiscordSearch(const TopConfig& config, Console& console, Ranks& ranks = oneProcessRanks());

  // The rounds, the console lines and the reports. Throws VintrelError when a
  // page cannot be read or is malformed, when a report cannot be written, or
  // (status 1) when no range whose memory fits --max-memory leaves K discords.
  void findTopDiscords();

  // The detector of the rounds: after the run it holds the top K as a -t 1
  // run holds its discords (discordRecords() ...), and its range is that of
  // the last round.
  const DiscordDetector& detector() const { return detector_; }
  int rounds() const { return rounds_; }             // rounds run, those cut short included
  double finalRange() const { return finalRange_; }  // the range of the round that gave the answer
  const std::optional<std::uint64_t>& drawnSeed() const { return drawnSeed_; }  // when none was given
  const std::vector<TopRound>& roundLog() const { return roundLog_; }           // every round run, in order

 private:
  using RoundEnd = TopRound::End;
  // Tells `inner` of each pass with `label` before its phase.
  class RoundListener : public PassListener {
   public:
    void passBegins(const std::string& phase, const char* folder, std::int64_t numPages) override {
      if (inner != nullptr) inner->passBegins(label + phase, folder, numPages);
    }
    void pageBegins(std::int64_t k) override {
      if (inner != nullptr) inner->pageBegins(k);
    }
    void pageRead(std::int64_t k, std::uint64_t bytes) override {
      if (inner != nullptr) inner->pageRead(k, bytes);
    }
    void passEnds() override {
      if (inner != nullptr) inner->passEnds();
    }
    void blocksBegin(std::uint64_t totalBytes) override {
      if (inner != nullptr) inner->blocksBegin(totalBytes);
    }
    CancelFlag cancelFlag() const override { return cancelFlagOf(inner); }
    PassListener* inner = nullptr;
    std::string label;  // "Round <i>  " during round i, empty before the first
  };
  // One round at `range`: both passes, then the exact distances into known_.
  // `sure`: known_ proves that the round finds K (provenRange). With
  // `mostCandidates`, a first pass whose memory passes that many series
  // (before --max-memory) is cut short, and cappedCut_ says so.
  RoundEnd runRound(double range, bool sure, std::optional<std::int64_t> mostCandidates = std::nullopt);
  // The sample's starting range; draws the sample the first time, out of the
  // first pages (console lines of the sample reader, then "Series in the
  // database: <N>" when they are all of them, else "Series in the first <j>
  // of <p> pages: <n>"). None when not even two sampled series fit
  // --max-memory.
  std::optional<RangeEstimate> sampleRange();
  // The starting range from a uniform sample of the whole database: counts
  // the series ("Series in the database: <N>"), then draws and reads the
  // sample in a pass over every page. Replaces estimate_.
  std::optional<RangeEstimate> wholeSampleRange();
  // The estimate from `sample`, drawn for a database of `sizedFor` series
  // (the sample's distances on the run's threads, over every rank alike).
  RangeEstimate estimateFrom(const PageContainer& sample, GlobalIndex sizedFor);
  // The candidates the first round may hold when its range is the estimate
  // of a sample of the first pages only: about 10 to 20 per discord asked on
  // random walks, many more when those pages are unlike the rest.
  static std::int64_t firstRoundCandidates(std::int64_t k) {
    return 64 * std::min<std::int64_t>(k, std::int64_t{1} << 40) + 4096;
  }
  // sampleRange in window mode.
  std::optional<RangeEstimate> sampleWindowRange();
  // The sampled indices, ascending, out of the first `population` series, of
  // a sample of series of `width` values: sampleSizeFor a database of
  // `sizedFor`, at most the population, bounded by --max-memory; empty when
  // not even two fit.
  std::vector<GlobalIndex> drawSample(std::int64_t width, GlobalIndex population, GlobalIndex sizedFor);
  // The top k of known_ at `range` or above into the detector, then the
  // reports.
  void report(double range);
  // Series whose nearest-neighbour distance at `range` or above is proved;
  // in window mode, of them those chosen as different events (chooseApart).
  std::size_t knownAtOrAbove(double range) const;
  // Positions in known_ at `range` or above (all when range is 0), largest
  // distance first, equal ones by index; in window mode only the different
  // events among them, at most `limit`.
  std::vector<std::size_t> rankedAtOrAbove(double range, std::size_t limit) const;
  // The squared distances the range rules work from: every proved one, or in
  // window mode those of the different events among them.
  std::vector<double> provedDistances() const;
  // Window mode: the exact nearest neighbours, over the whole recording, of
  // the sample's top events (sampleTop_) not known yet, added to known_ (one
  // pass over the recording); then sampleTop_ is released.
  void proveSampleTop();
  // Adds `series` with their exact neighbours (ids ascending, none known
  // yet) to known_ and knownSeries_.
  void addKnown(const PageContainer& series, const std::vector<GlobalIndex>& ids, const std::vector<double>& d2,
                const std::vector<GlobalIndex>& nn);

  // Series in the database and the database's width, counted over every
  // rank's share (collective).
  void countSeries(SampleScan& count);

  RoundListener roundListener_;
  DiscordDetector detector_;
  WindowMode window;
  const MemoryPages* memory_;
  int rounds_ = 0;
  double finalRange_ = 0;
  std::optional<std::uint64_t> drawnSeed_;
  std::vector<TopRound> roundLog_;
  Ranks& ranks_;
  // Window mode: the sample's sampleTopCount(k) most distant events (their
  // windows, ascending indices), kept for proveSampleTop, and whether it ran.
  static std::size_t sampleTopCount(std::int64_t k) {
    return 4 * static_cast<std::size_t>(std::min<std::int64_t>(k, std::int64_t{1} << 40)) + 16;
  }
  PageContainer sampleTop_;
  std::vector<GlobalIndex> sampleTopIds_;
  bool sampleProved_ = false;
  const char* folder;
  std::int64_t k;
  std::optional<double> hint;
  int numPages;
  std::optional<std::uint64_t> seed;
  std::int64_t maxMemory;
  // The series whose exact nearest neighbours a round proved, ascending by
  // index, with their squared distances (+infinity: none).
  std::vector<ind_nndist> known_;
  PageContainer knownSeries_;  // their values, in the order of known_
  std::optional<RangeEstimate> estimate_;
  bool sampled_ = false;
  std::optional<GlobalIndex> dbSize_;  // series in the database, once counted
  bool cappedCut_ = false;             // the last round passed runRound's mostCandidates
  std::int64_t knownWidth_ = 0;        // the width of the sampled series, once sampled
  TopRound round_;                     // the figures of the round being run
  // After a round at range 0 that proved fewer than K distances above 0: the
  // first series by index of distance 0 that complete the top K (in window
  // mode each apart from those before it), with their values and neighbours.
  std::vector<ind_nndist> zeroTail_;
  PageContainer zeroSeries_;
  // Completes the top K at distance 0 after the round at range 0 (zeroTail_).
  void completeAtZero();
};

}  // namespace vintrel
