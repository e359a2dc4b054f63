/*
 * Each search here turns a SearchSetting and an options struct into the arguments of the class
 * that does the work, runs it, and copies what it holds into a plain result. The two discord
 * searches share configOf on the way in and discordsOf on the way out; the threshold and neighbour
 * searches fill their own results. The setting's console and ranks are dereferenced without a null
 * test, so both must be set. A result is read from the search object only after its run method has
 * returned, and is complete before that local object goes.
 */
#include "api/front_end.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "discords/discord_detector.h"
#include "discords/top_discords.h"
#include "nnsearch/nearest_neighbor_finder.h"
#include "threshold/sample_reader.h"
#include "threshold/threshold_estimator.h"

namespace vintrel {

namespace {

// A window's start as a result gives it: none for a series or no window.
std::int64_t startOf(const SearchSetting& setting, GlobalIndex index) {
  // The index is tested first, so window.start is never asked about a neighbour that does not
  // exist.
  return index == kNoIndex || !setting.window.on() ? kNone : setting.window.start(index);
}

// The discords of `detector` after its run as plain values, the series of
// the first setting.keptSeries only; and its pages for a later pass.
DiscordResult discordsOf(const SearchSetting& setting, const DiscordDetector& detector) {
  DiscordResult result;
  const std::size_t n = detector.discordRecords().size();
  result.discords.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    Discord& d = result.discords[r];
    // Assigning through the base reference fills index, distance and neighbour and leaves the two
    // start fields to the lines below.
    static_cast<ind_nndist&>(d) = detector.discordRecords()[r];
    d.start = startOf(setting, d.index);
    d.neighbourStart = startOf(setting, d.neighbour);
  }
  result.width = n > 0 ? detector.discordSeries().width() : 0;
  const std::size_t kept = std::min(n, setting.keptSeries);
  if (kept > 0) {
    // One copy runs on from series 0, so it relies on the container holding the series one after
    // another in record order: 3 kept series of width 128 are 384 floats.
    const float* first = detector.discordSeries().series(0);
    result.values.assign(first, first + kept * static_cast<std::size_t>(result.width));
  }
  result.range = detector.range();
  result.windowsSkipped = detector.memory().skippedWindows();
  // The detector is a local of the caller and ends with it, so a later pass needs its own copy of
  // the ledger.
  if (setting.ledger != nullptr) *setting.ledger = detector.ledger();
  return result;
}

// A search's config with the fields every search takes from its setting.
template <class Config>
Config configOf(const SearchSetting& setting) {
  // A field not set here keeps the default of its Config; k, range, seed and the like are added by
  // each caller.
  Config config;
  config.folder = setting.folder;
  config.numPages = setting.numPages;
  config.maxMemory = setting.maxMemory;
  config.window = setting.window;
  config.listener = setting.passes;
  config.memory = setting.memory;
  return config;
}

}  // namespace

DiscordResult searchTopDiscords(const SearchSetting& setting, const TopOptions& options) {
  TopConfig config = configOf<TopConfig>(setting);
  config.k = options.k;
  config.hint = options.range;
  config.seed = options.seed;
  TopDiscordSearch search(config, *setting.console, *setting.ranks);
  search.findTopDiscords();
  DiscordResult result = discordsOf(setting, search.detector());
  // Replaces the detector's own range, which discordsOf has just stored.
  result.range = search.finalRange();
  for (const TopRound& r : search.roundLog()) {
    // An end that is neither kEnough nor kTooFew is reported as kCut, so a new value of
    // TopRound::End needs a branch of its own here.
    const Round::End end = r.end == TopRound::End::kEnough   ? Round::End::kEnough
                           : r.end == TopRound::End::kTooFew ? Round::End::kTooFew
                                                             : Round::End::kCut;
    result.rounds.push_back({r.range, end, r.discords, r.candidates, r.survivors});
  }
  result.drawnSeed = search.drawnSeed();
  return result;
}

DiscordResult searchDiscords(const SearchSetting& setting, const RangeOptions& options) {
  DiscordConfig config = configOf<DiscordConfig>(setting);
  config.numDiscords = options.numDiscords;
  config.threshold = options.range;
  DiscordDetector detector(config, *setting.console, *setting.ranks);
  detector.findDiscords();
  return discordsOf(setting, detector);
}

ThresholdResult searchThreshold(const SearchSetting& setting, const ThresholdOptions& options) {
  Ranks& ranks = *setting.ranks;
  std::uint64_t seed = options.seed ? *options.seed : static_cast<std::uint64_t>(std::time(nullptr));
  // The ranks' clocks can differ, and ranks with different seeds would draw different samples, so
  // all take one value.
  if (ranks.size() > 1 && !options.seed) seed = broadcastValue(ranks, seed);
  ThresholdConfig config = configOf<ThresholdConfig>(setting);
  config.sText = "";
  // A double holds whole numbers exactly up to 2^53, which is why the header bounds dbSize there.
  config.dbSize = static_cast<double>(options.dbSize);
  config.sampleSize = static_cast<double>(options.sampleSize);
  config.numDiscords = options.numDiscords;
  config.seed = seed;
  ThresholdEstimator estimator(config, *setting.console, ranks);
  estimator.computeThreshold();
  setting.console->line("Threshold = ", static_cast<double>(estimator.threshold()));
  ThresholdResult result;
  result.threshold = estimator.threshold();
  result.sampleIndices.assign(estimator.sampledIndices().begin(), estimator.sampledIndices().end());
  result.sampleDistances.assign(estimator.sampledDistances().begin(), estimator.sampledDistances().end());
  // Set only for a drawn seed; passing it back as options.seed draws with the same seed again.
  if (!options.seed) result.drawnSeed = seed;
  result.windowsSkipped = estimator.windowsSkipped();
  return result;
}

NeighbourResult searchNeighbours(const SearchSetting& setting, const std::vector<GlobalIndex>* listed) {
  NearestNeighborFinder finder(setting.folder, setting.numPages, 0, setting.maxMemory, setting.passes, *setting.console,
                               setting.window, *setting.ranks, listed, setting.memory);
  finder.findNearestNeighbors();
  NeighbourResult result;
  result.neighbours.reserve(finder.neighbours().size());
  for (const ind_nndist& record : finder.neighbours()) {
    Discord d;
    d.index = record.index;
    d.distance = std::sqrt(record.distance);  // the finder keeps squared distances
    d.neighbour = record.neighbour;
    d.start = startOf(setting, record.index);
    d.neighbourStart = startOf(setting, record.neighbour);
    result.neighbours.push_back(d);
  }
  result.windowsSkipped = finder.windowsSkipped();
  return result;
}

std::string fewerThanAskedHint(std::int64_t k, std::size_t found, bool events) {
  // For k = 10 and 7 series found the text reads "--top 10 asks for more series than the 7 of the
  // database: all are reported"; with 10 found it is empty.
  if (static_cast<std::int64_t>(found) >= k) return {};
  const std::string head = "--top " + std::to_string(k) + " asks for more ";
  if (events)
    return head + "than the " + std::to_string(found) + " different events of the recording: all are reported";
  return head + "series than the " + std::to_string(found) + " of the database: all are reported";
}

PageContainer readPageSeries(const SearchSetting& setting, const std::vector<GlobalIndex>& wanted, PageLedger& ledger) {
  SampleScan scan;
  scan.ledger = &ledger;
  PageContainer found;
  // Returns before the PagePass is made, so the listener hears of no "Plot" pass when nothing is
  // wanted.
  if (wanted.empty()) return found;
  PagePass pass("Plot", setting.folder, setting.numPages, setting.passes);
  // The one scan is carried from page to page, and the second function lets the pass go on while
  // scan.position is below the number wanted. With wanted = {4, 9} no page is read once position
  // is 2, which works because the list ascends.
  pass.readEach([&](std::int64_t k) { return extractSeriesFromPage(setting.folder, k, wanted, scan, found); },
                [&] { return scan.position < wanted.size(); });
  return found;
}

}  // namespace vintrel
