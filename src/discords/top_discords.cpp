#include "discords/top_discords.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <numeric>
#include <set>
#include <string>

#include "base/error.h"
#include "base/memory_bound.h"
#include "base/stopwatch.h"
#include "base/wire.h"
#include "discords/identical_neighbours.h"
#include "pages/page_ranks.h"
#include "pages/page_source.h"
#include "recording/window_pass.h"
#include "threshold/sample_draw.h"
#include "threshold/sample_ranks.h"
#include "threshold/sample_reader.h"

namespace vintrel {

namespace {

// The range a round "at 0" searches at: above 0, below every squared
// distance other than 0 (the smallest, of two floats one subnormal step
// apart, is 2^-298), so that only exact duplicates lie within it.
constexpr double kAboveZero = 0x1p-150;

}  // namespace

namespace {

// The detector of the rounds, told of the passes by `listener`.
DiscordConfig roundsConfig(const TopConfig& config, PassListener* listener) {
  DiscordConfig rounds;
  rounds.folder = config.folder;
  rounds.threshold = config.hint.value_or(0.0);
  rounds.numPages = config.numPages;
  rounds.maxMemory = config.maxMemory;
  rounds.window = config.window;
  rounds.listener = listener;
  rounds.memory = config.memory;
  return rounds;
}

}  // namespace

TopDiscordSearch::TopDiscordSearch(const TopConfig& config, Console& console, Ranks& ranks)
    : detector_(roundsConfig(config, &roundListener_), console, ranks),
      window(config.window),
      memory_(config.memory),
      ranks_(ranks),
      folder(config.folder),
      k(config.k),
      hint(config.hint),
      numPages(config.numPages),
      seed(config.seed),
      maxMemory(config.maxMemory) {
  roundListener_.inner = config.listener;
  // A round cut by the bound on one rank is cut on all.
  detector_.mainMemory.cutOnEveryRank = true;
}

std::vector<std::size_t> TopDiscordSearch::rankedAtOrAbove(double range, std::size_t limit) const {
  const double r2 = range * range;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < known_.size(); ++i) {
    if (range == 0 || known_[i].distance >= r2) order.push_back(i);
  }
  // Largest distance first; known_ is ascending by index, so a stable sort
  // leaves equal distances by increasing index.
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return known_[a].distance > known_[b].distance; });
  if (window.on()) {
    return chooseApart(
        order, [this](std::size_t i) { return known_[i].index; }, window.zone(), limit);
  }
  if (order.size() > limit) order.resize(limit);
  return order;
}

std::size_t TopDiscordSearch::knownAtOrAbove(double range) const {
  if (window.on()) return rankedAtOrAbove(range, known_.size()).size();
  const double r2 = range * range;
  return static_cast<std::size_t>(
      std::count_if(known_.begin(), known_.end(), [r2](const ind_nndist& s) { return s.distance >= r2; }));
}

std::vector<double> TopDiscordSearch::provedDistances() const {
  std::vector<double> exact2;
  if (window.on()) {
    for (const std::size_t i : rankedAtOrAbove(0, known_.size())) exact2.push_back(known_[i].distance);
    return exact2;
  }
  exact2.resize(known_.size());
  std::transform(known_.begin(), known_.end(), exact2.begin(), [](const ind_nndist& s) { return s.distance; });
  return exact2;
}

std::vector<GlobalIndex> TopDiscordSearch::drawSample(std::int64_t width, GlobalIndex population,
                                                      GlobalIndex sizedFor) {
  // The sample, bounded like the candidates: its values and three entries
  // of bookkeeping per series.
  const std::int64_t perSeries = bytesOf(width, sizeof(float)) + 24;
  const std::int64_t size =
      std::min({sampleSizeFor(sizedFor, k), population, maxMemory / std::max<std::int64_t>(perSeries, 1)});
  if (size < 2) return {};
  std::uint64_t s = seed ? *seed : static_cast<std::uint64_t>(std::time(nullptr));
  // Rank 0's clock seeds every rank's draw.
  if (!seed && ranks_.size() > 1) s = broadcastValue(ranks_, s);
  if (!seed) drawnSeed_ = s;
  std::vector<GlobalIndex> wanted;
  drawSampleIndices(population, size, s, wanted);
  return wanted;
}

std::optional<RangeEstimate> TopDiscordSearch::sampleWindowRange() {
  dbSize_ = window.share.divided ? window.share.total : recordingWindows(window);
  detector_.console.line("Windows in the recording: ", *dbSize_);
  if (*dbSize_ <= 1) {
    estimate_ = RangeEstimate{};
    return estimate_;
  }
  const std::vector<GlobalIndex> wanted = drawSample(window.shape.length, *dbSize_, *dbSize_);
  if (wanted.empty()) return std::nullopt;
  PageContainer sample;
  std::vector<GlobalIndex> ids;
  GlobalIndex skipped = 0;
  buildSampleFromWindows(window, wanted, sample, ids, skipped, detector_.console, &roundListener_, ranks_);
  std::vector<double> nn2;
  sampleNeighbourDistances(sample, nn2, ids.data(), window.zone(), ranks_);
  // The range rules count events, not windows: every window of an unusual
  // stretch lies near the top, and counted apart they would make the
  // distances seem to fall slowly. So the estimate is made from the sampled
  // events (chooseApart over the sample), as a sample of the recording's
  // events in the same share as the windows.
  std::vector<std::size_t> order(nn2.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&nn2](std::size_t a, std::size_t b) { return nn2[a] > nn2[b]; });
  const std::vector<std::size_t> events = chooseApart(
      order, [&ids](std::size_t p) { return ids[p]; }, window.zone(), order.size());
  std::vector<double> events2;
  for (const std::size_t p : events) events2.push_back(nn2[p]);
  // The top events are kept for proveSampleTop, in window order.
  std::vector<std::size_t> top(events.begin(),
                               events.begin() + std::min<std::size_t>(events.size(), sampleTopCount(k)));
  std::sort(top.begin(), top.end());
  sampleTop_.reset(sample.width(), top.size());
  sampleTopIds_.clear();
  for (const std::size_t p : top) {
    sampleTop_.append(sample.series(p));
    sampleTopIds_.push_back(ids[p]);
  }
  const GlobalIndex valid = *dbSize_ - skipped;
  const auto share = static_cast<double>(events.size()) / static_cast<double>(std::max<std::size_t>(sample.size(), 1));
  const auto allEvents = std::max<GlobalIndex>(static_cast<GlobalIndex>(share * static_cast<double>(valid)),
                                               static_cast<GlobalIndex>(events.size()));
  estimate_ = estimateRange(events2, allEvents, k);
  if (static_cast<GlobalIndex>(sample.size()) == valid) {
    // The sample is the recording: its events are the recording's, and the
    // K-th of them is d_K itself (or there are fewer than K).
    estimate_->start = static_cast<std::int64_t>(events.size()) < k || !std::isfinite(events2[k - 1])
                           ? 0.0
                           : std::sqrt(events2[k - 1]) * (1 - 1e-6);
  }
  return estimate_;
}

void TopDiscordSearch::countSeries(SampleScan& count) {
  const PageShare share = pageShareOf(numPages, ranks_.rank(), ranks_.size());
  // A later rank checks its lines against the database's first series line.
  if (share.first > 0) count.dbWidth = peekDatabaseWidth(folder, share.first);
  {
    // The empty list of wanted indices makes this a counting pass: the results used are the line
    // count and the width in `count`, and `none` is discarded.
    PageContainer none;
    PagePass pass("Count", folder, numPages, &roundListener_);
    pass.onlyShare(share, 0);
    pass.readEach([&](std::int64_t p) { return extractSeriesFromPage(folder, p, {}, count, none); });
  }
  if (ranks_.size() == 1) return;
  // The reader below must take the fields in the order they are written here. The exchange is
  // collective, so each rank has to reach it; afterwards all hold the same total and width.
  WireWriter out;
  out.put(count.linecounter);
  putWidth(out, count.dbWidth);
  GlobalIndex total = 0;
  std::vector<DatabaseWidth> widths;
  for (const std::string& bytes : ranks_.allGather(out.take())) {
    WireReader in(bytes);
    total += in.get<GlobalIndex>();
    widths.push_back(getWidth(in));
  }
  count.linecounter = total;
  count.dbWidth = agreedWidth(widths);
}

std::optional<RangeEstimate> TopDiscordSearch::wholeSampleRange() {
  SampleScan count;
  count.memory = memory_;
  countSeries(count);
  dbSize_ = count.linecounter;
  detector_.console.line("Series in the database: ", *dbSize_);
  estimate_.reset();
  if (*dbSize_ <= 1) {
    estimate_ = RangeEstimate{};  // one series or none: every range finds them all
    return estimate_;
  }
  const std::vector<GlobalIndex> wanted = drawSample(count.dbWidth.width, *dbSize_, *dbSize_);
  if (wanted.empty()) return std::nullopt;
  SampleScan scan;
  scan.memory = memory_;
  PageContainer sample;
  gatherSampleFromPages(ranks_, folder, numPages, wanted, scan, sample, detector_.console, &roundListener_, {});
  estimate_ = estimateFrom(sample, *dbSize_);
  return estimate_;
}

RangeEstimate TopDiscordSearch::estimateFrom(const PageContainer& sample, GlobalIndex sizedFor) {
  // Only the largest distances of the sample count; when they are a good
  // part of it, measuring every pair once costs less than letting series go.
  const std::int64_t need = rangeRanksRead(static_cast<std::int64_t>(sample.size()), sizedFor, k);
  std::vector<double> nn2;
  if (4 * need > static_cast<std::int64_t>(sample.size())) {
    sampleNeighbourDistances(sample, nn2, nullptr, 1, ranks_);
  } else {
    sampleLargestNeighbourDistances(sample, static_cast<std::size_t>(need), nn2);
  }
  return estimateRange(nn2, sizedFor, k);
}

std::optional<RangeEstimate> TopDiscordSearch::sampleRange() {
  if (estimate_ || sampled_) return estimate_;
  sampled_ = true;
  if (window.on()) return sampleWindowRange();
  // The sample is drawn from the first pages, as many as hold the sample a
  // database of their share would take: one page of most databases. Every
  // rank reads them itself, so every rank holds the same sample.
  const Stopwatch clock;
  Console& console = detector_.console;
  console.line("In build sample....");
  std::vector<PageContainer> first;
  GlobalIndex read = 0;
  // The database's series, guessed from those of the pages read.
  const auto guessed = [&] {
    const double each = static_cast<double>(read) / static_cast<double>(first.size());
    return std::max(read, static_cast<GlobalIndex>(std::min(each * numPages, 0x1p62)));
  };
  {
    std::int64_t len = -1;
    std::int64_t width = -1;
    DatabaseWidth dbWidth;
    const PageSource source(folder, nullptr, memory_);
    PagePass pass("Sample", folder, numPages, &roundListener_);
    pass.pageLine = [&console, this](std::int64_t p, bool) {
      console.line("---Extracting samples from page#", p + 1, " of ", numPages);
    };
    pass.readEach(
        [&](std::int64_t p) {
          PageContainer& page = first.emplace_back();
          if (numPages > 1) len = width = -1;
          const std::uint64_t bytes = source.load(p, page, len, width, dbWidth);
          read += static_cast<GlobalIndex>(page.size());
          return bytes;
        },
        [&] { return first.empty() || read < std::max<GlobalIndex>(2, sampleSizeFor(guessed(), k)); });
    pass.end();
  }
  const auto pagesRead = static_cast<std::int64_t>(first.size());
  const GlobalIndex sizedFor = guessed();
  if (pagesRead == numPages) {
    dbSize_ = read;
    console.line("Series in the database: ", read);
  } else {
    console.line("Series in the first ", pagesRead, " of ", numPages, " pages: ", read);
  }
  std::int64_t width = 0;
  for (const PageContainer& page : first) {
    if (!page.empty()) width = page.width();
  }
  knownWidth_ = width;
  PageContainer sample;
  const std::vector<GlobalIndex> wanted = read > 1 ? drawSample(width, read, sizedFor) : std::vector<GlobalIndex>{};
  sample.reset(width, wanted.size());
  std::size_t page = 0;
  GlobalIndex offset = 0;
  for (const GlobalIndex id : wanted) {
    while (id >= offset + static_cast<GlobalIndex>(first[page].size())) offset += first[page++].size();
    sample.append(first[page].series(static_cast<std::size_t>(id - offset)));
  }
  for (PageContainer& p : first) releasePage(p);
  console.line("sample DB.size=", sample.size());
  console.line("Time to build sample: ", clock.seconds());
  if (read <= 1 && pagesRead == numPages) {
    estimate_ = RangeEstimate{};  // one series or none: every range finds them all
    return estimate_;
  }
  if (wanted.empty()) return std::nullopt;
  estimate_ = estimateFrom(sample, sizedFor);
  releasePage(sample);
  return estimate_;
}

TopDiscordSearch::RoundEnd TopDiscordSearch::runRound(double range, bool sure,
                                                      std::optional<std::int64_t> mostCandidates) {
  MainMemory& memory = detector_.mainMemory;
  cappedCut_ = false;
  releasePage(memory.elements);
  memory.elementIndices.clear();
  memory.memSizePerPage.clear();
  memory.avrComparisonsPerPage.clear();
  memory.threshold = range;
  memory.len = -1;
  memory.width = -1;
  memory.pageNumber = 0;
  detector_.threshold = range;
  detector_.len = -1;
  detector_.width = -1;
  detector_.avrComparisonsPerPage.clear();

  round_ = TopRound{range};
  Console& console = detector_.console;
  const double searched = range > 0 ? range : kAboveZero;
  memory.threshold = searched;
  detector_.threshold = searched;
  console.line("Round ", rounds_, ": range ", rangeTextRoundedDown(range));
  roundListener_.label = "Round " + std::to_string(rounds_) + "  ";
  // The candidates' width is the sample's, known by then.
  const std::int64_t capped = mostCandidates && knownWidth_ > 0
                                  ? MainMemory::candidateBytes(static_cast<std::size_t>(*mostCandidates), knownWidth_)
                                  : kNoMemoryBound;
  memory.maxMemory = std::min(maxMemory, capped);
  try {
    detector_.initMemory();
  } catch (const MemoryBoundError&) {
    cappedCut_ = capped < maxMemory;
    memory.maxMemory = maxMemory;
    releasePage(memory.elements);
    memory.elementIndices.clear();
    return RoundEnd::kCut;
  }
  memory.maxMemory = maxMemory;

  // The series proved in earlier rounds_ are not searched again.
  const std::size_t n = memory.elements.size();
  round_.candidates = static_cast<std::int64_t>(n);
  const auto isKnown = [this](GlobalIndex id) {
    const auto at = std::lower_bound(known_.begin(), known_.end(), id,
                                     [](const ind_nndist& s, GlobalIndex i) { return s.index < i; });
    return at != known_.end() && at->index == id;
  };
  std::vector<bool> keep(n);
  std::size_t out = 0;
  for (std::size_t p = 0; p < n; ++p) {
    const GlobalIndex id = memory.elementIndices[p];
    keep[p] = !isKnown(id);
    if (keep[p]) memory.elementIndices[out++] = id;
  }
  memory.elements.keepOnly(keep);
  memory.elementIndices.resize(out);
  detector_.nnDists.resize(out);
  detector_.nnIndices.resize(out);

  // The second pass keeps every candidate at refineRange or more, each with
  // its exact nearest neighbour; at the range itself when the round is sure
  // to find K, as the distances below it then tell no later round anything.
  detector_.threshold = sure ? searched : refineRange(searched, n, k);
  const Stopwatch clock;
  detector_.refineMemory();
  detector_.threshold = searched;
  round_.survivors = static_cast<std::int64_t>(memory.elements.size());

  // The candidates left, each with its exact neighbour, join known_.
  addKnown(memory.elements, memory.elementIndices, detector_.nnDists, detector_.nnIndices);
  releasePage(memory.elements);
  memory.elementIndices.clear();
  detector_.nnDists.clear();
  detector_.nnIndices.clear();

  detector_.logPhase2Time(clock.seconds());
  detector_.threshold = range;
  const std::size_t discords = knownAtOrAbove(searched);
  if (window.on() && static_cast<GlobalIndex>(known_.size()) >= memory.windowCount - memory.windowsSkipped) {
    console.line("Round ", rounds_, ": ", discords, " discords at range ", rangeTextRoundedDown(range),
                 ": every window's distance is proved");
    return RoundEnd::kEnough;
  }
  if (static_cast<std::int64_t>(discords) >= k) {
    console.line("Round ", rounds_, ": ", discords, range > 0 ? " discords at range " : " discords above range ",
                 rangeTextRoundedDown(range), ": the top ", k, " are exact");
    return RoundEnd::kEnough;
  }
  if (range == 0) {
    console.line("Round ", rounds_, ": ", discords, " discords above range 0, fewer than ", k,
                 ": the others are at distance 0");
    completeAtZero();
    return RoundEnd::kEnough;
  }
  return RoundEnd::kTooFew;
}

void TopDiscordSearch::addKnown(const PageContainer& series, const std::vector<GlobalIndex>& ids,
                                const std::vector<double>& d2, const std::vector<GlobalIndex>& nn) {
  PageContainer merged;
  merged.reset(knownSeries_.empty() ? series.width() : knownSeries_.width(), known_.size() + series.size());
  std::vector<ind_nndist> all;
  all.reserve(known_.size() + series.size());
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < known_.size() || b < series.size()) {
    if (b == series.size() || (a < known_.size() && known_[a].index < ids[b])) {
      all.push_back(known_[a]);
      merged.append(knownSeries_.series(a));
      ++a;
    } else {
      all.push_back({ids[b], d2[b], nn[b]});
      merged.append(series.series(b));
      ++b;
    }
  }
  known_ = std::move(all);
  releasePage(knownSeries_);
  knownSeries_ = std::move(merged);
}

void TopDiscordSearch::proveSampleTop() {
  sampleProved_ = true;
  // Those known already have their exact distances among known_.
  std::vector<bool> keep(sampleTopIds_.size());
  std::vector<GlobalIndex> ids;
  for (std::size_t p = 0; p < keep.size(); ++p) {
    const GlobalIndex id = sampleTopIds_[p];
    const auto at = std::lower_bound(known_.begin(), known_.end(), id,
                                     [](const ind_nndist& s, GlobalIndex i) { return s.index < i; });
    keep[p] = at == known_.end() || at->index != id;
    if (keep[p]) ids.push_back(id);
  }
  PageContainer queries = std::move(sampleTop_);
  queries.keepOnly(keep);
  sampleTopIds_.clear();
  const std::size_t n = queries.size();
  if (n == 0) return;
  std::vector<double> d2(n, std::numeric_limits<double>::infinity());
  std::vector<GlobalIndex> nn(n, kNoIndex);
  std::vector<std::int64_t> removedBy(n, -1);
  {
    PagePass pass("Sample's top", folder, numPages, &roundListener_);
    SegmentColumns means;  // each block's, kept from block to block
    windowEach(pass, window, [&](const PageContainer& block, std::int64_t, const PageNumbering& numbering) {
      refineElements(queries, ids, 0, n, block, numbering, 0.0, d2, nn, removedBy, nullptr, roundListener_.cancelFlag(),
                     &means);
    });
    pass.end();
  }
  // Each rank scanned its share; the smaller distance wins, then the smaller
  // index, as in one scan in window order.
  if (ranks_.size() > 1) ranks_.minNeighbours(d2, nn);
  addKnown(queries, ids, d2, nn);
  releasePage(queries);
}

void TopDiscordSearch::findTopDiscords() {
  double range = 0;
  // A start from a sample of the first pages alone is a guess where those
  // pages are unlike the rest: its round is cut when it holds far more
  // candidates than the guess foresees, and a sample of every page follows.
  std::optional<std::int64_t> mostCandidates;
  if (hint) {
    range = std::min(std::fabs(*hint), kLargestRange);
  } else {
    const auto start = sampleRange();
    range = start ? start->start : 0.0;
    if (start && !dbSize_ && !window.on()) mostCandidates = firstRoundCandidates(k);
  }
  RangeBounds bounds;
  for (;;) {
    ++rounds_;
    // A range at or below the proven one is sure to find K.
    const auto proven = provenRange(provedDistances(), k, RangeBounds{});
    const RoundEnd end = runRound(range, proven && range <= *proven, mostCandidates);
    mostCandidates.reset();
    round_.end = end;
    round_.discords = end == RoundEnd::kCut ? 0 : static_cast<std::int64_t>(knownAtOrAbove(range));
    roundLog_.push_back(round_);
    if (end == RoundEnd::kEnough) break;
    if (cappedCut_) {
      detector_.console.line("Round ", rounds_, ": the candidate memory passed ", firstRoundCandidates(k),
                             " series at range ", rangeTextRoundedDown(range),
                             ", far more than the sample of the first pages foresees: next range from a sample of "
                             "every page");
      const auto start = wholeSampleRange();
      if (start) range = start->start;
      continue;
    }
    const bool cut = end == RoundEnd::kCut;
    if (cut) {
      bounds.tooLarge = std::max(bounds.tooLarge, range);
    } else {
      bounds.tooHigh = bounds.tooHigh < 0 ? range : std::min(bounds.tooHigh, range);
    }
    // The next range needs the sample's slope, also beside a proven range,
    // which can lie far below the K-th distance.
    sampleRange();
    // Window mode: the sample's top events with their exact neighbours give
    // a range that is sure to find K (provenRange), where the sample's own
    // distances overestimate on repetitive recordings.
    if (window.on() && !cut && !sampleProved_) proveSampleTop();
    const std::vector<double> exact2 = provedDistances();
    const std::size_t found = cut ? 0 : knownAtOrAbove(range);
    const auto next = nextRange(range, cut, found, bounds, exact2, k, estimate_, window.on());
    std::string line = "Round " + std::to_string(rounds_);
    if (cut) {
      line += ": the candidate memory passed --max-memory " + mibText(maxMemory) + " at range " +
              rangeTextRoundedDown(range);
    } else {
      line += ": " + std::to_string(found) + " discords at range " + rangeTextRoundedDown(range) + ", fewer than " +
              std::to_string(k);
    }
    if (!next) {
      detector_.console.line(line);
      std::string message = "--top " + std::to_string(k) + " finds no range that leaves " + std::to_string(k) +
                            " discords within --max-memory " + mibText(maxMemory);
      if (bounds.tooLarge >= 0) message += ": range " + rangeTextRoundedDown(bounds.tooLarge) + " passes it";
      if (bounds.tooHigh >= 0) message += ", range " + rangeTextRoundedDown(bounds.tooHigh) + " leaves fewer";
      message += "; give a larger --max-memory";
      throw MemoryBoundError(message, kExitFailure);
    }
    detector_.console.line(line, ": next range ", rangeTextRoundedDown(*next));
    range = *next;
  }
  report(range);
}

void TopDiscordSearch::report(double range) {
  finalRange_ = range;
  const std::vector<std::size_t> order =
      rankedAtOrAbove(range > 0 || zeroTail_.empty() ? range : kAboveZero, static_cast<std::size_t>(k));
  const std::size_t taken = order.size() + zeroTail_.size();
  detector_.discords.reset(knownSeries_.empty() ? zeroSeries_.width() : knownSeries_.width(), taken);
  detector_.ranked.clear();
  const auto take = [this](const ind_nndist& s, const float* values) {
    detector_.discords.append(values);
    detector_.ranked.push_back({s.index, std::sqrt(s.distance), s.neighbour});
  };
  for (const std::size_t at : order) take(known_[at], knownSeries_.series(at));
  for (std::size_t z = 0; z < zeroTail_.size(); ++z) take(zeroTail_[z], zeroSeries_.series(z));
  detector_.numDiscords = static_cast<std::int64_t>(taken);
  detector_.threshold = range;
  detector_.console.line("Threshold = ", rangeTextRoundedDown(range));
  detector_.writeDiscords();
  detector_.closeReports();
}

void TopDiscordSearch::completeAtZero() {
  // Every series without a proved distance above 0 lies at 0: the first of
  // them by index follow the ones above 0 (in window mode, each apart from
  // every one chosen before it).
  const std::vector<std::size_t> above = rankedAtOrAbove(kAboveZero, static_cast<std::size_t>(k));
  const std::size_t wanted = static_cast<std::size_t>(k) - above.size();
  std::set<GlobalIndex> chosen;
  for (const std::size_t at : above) chosen.insert(known_[at].index);
  const auto provedAbove = [this](GlobalIndex id) {
    const auto at = std::lower_bound(known_.begin(), known_.end(), id,
                                     [](const ind_nndist& s, GlobalIndex i) { return s.index < i; });
    return at != known_.end() && at->index == id && at->distance >= kAboveZero * kAboveZero;
  };
  const GlobalIndex zone = window.on() ? window.zone() : 1;
  const auto apart = [zone](const std::set<GlobalIndex>& from, GlobalIndex id) {
    const auto next = from.lower_bound(id);
    if (next != from.end() && *next - id < zone) return false;
    return next == from.begin() || id - *std::prev(next) >= zone;
  };
  if (!dbSize_) {
    if (window.on()) {
      dbSize_ = window.share.divided ? window.share.total : recordingWindows(window);
    } else {
      SampleScan count;
      count.memory = memory_;
      countSeries(count);
      dbSize_ = count.linecounter;
    }
  }
  zeroTail_.clear();
  releasePage(zeroSeries_);
  GlobalIndex from = 0;
  while (zeroTail_.size() < wanted && from < *dbSize_) {
    // The next picks, supposing each a series (a window may hold a missing
    // value: the picks after it are then made again from it on).
    std::vector<GlobalIndex> picks;
    std::set<GlobalIndex> planned = chosen;
    for (GlobalIndex id = from; id < *dbSize_ && zeroTail_.size() + picks.size() < wanted; ++id) {
      if (provedAbove(id) || !apart(planned, id)) continue;
      picks.push_back(id);
      planned.insert(id);
    }
    if (picks.empty()) break;
    PageContainer values;
    std::vector<GlobalIndex> found;
    if (window.on()) {
      GlobalIndex skipped = 0;
      buildSampleFromWindows(window, picks, values, found, skipped, silentConsole(), &roundListener_, ranks_);
    } else {
      SampleScan scan;
      scan.memory = memory_;
      scan.ledger = &detector_.pages;
      gatherSampleFromPages(ranks_, folder, numPages, picks, scan, values, silentConsole(), &roundListener_, {});
      found = picks;
    }
    if (zeroSeries_.empty()) zeroSeries_.reset(values.width(), wanted);
    std::size_t f = 0;
    from = picks.back() + 1;
    for (const GlobalIndex id : picks) {
      if (f == found.size() || found[f] != id) {
        from = id + 1;  // no series: the picks after it are made again
        break;
      }
      zeroTail_.push_back({id, 0.0, kNoIndex});
      zeroSeries_.append(values.series(f++));
      chosen.insert(id);
    }
  }
  std::vector<GlobalIndex> ids;
  for (const ind_nndist& z : zeroTail_) ids.push_back(z.index);
  const std::vector<GlobalIndex> nn = identicalNeighbours(detector_, zeroSeries_, ids);
  for (std::size_t z = 0; z < zeroTail_.size(); ++z) zeroTail_[z].neighbour = nn[z];
}

}  // namespace vintrel
