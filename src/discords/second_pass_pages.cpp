#include "discords/second_pass_pages.h"

#include <algorithm>
#include <limits>

#include "pages/page_numbering.h"

namespace vintrel {

namespace {

// The elements as queries of a scan, from their bests so far.
std::vector<NeighbourQuery> queriesOf(const PassElements& elements) {
  std::vector<NeighbourQuery> queries(elements.values.size());
  for (std::size_t p = 0; p < queries.size(); ++p) {
    queries[p].series = elements.values.series(p);
    queries[p].nearest = {elements.indices[p], elements.dists[p], elements.neighbours[p]};
  }
  return queries;
}

}  // namespace

void HeldPage::release() {
  releasePage(page);
  k = -1;
  offset = 0;
  bytes = 0;
}

SecondPassPages::SecondPassPages(const SecondPassPolicy& policy, const PageSource& source, const PageSketches& sketches,
                                 HeldPage& held, CancelFlag cancel)
    : policy_(policy), source_(source), sketches_(sketches), cancel_(cancel) {
  std::swap(held_.page, held.page);
  held_.k = held.k;
  held_.offset = held.offset;
  held_.bytes = held.bytes;
  held.release();
}

bool SecondPassPages::scanHeldFirst(const PassElements& elements, double r2) {
  // Scanning the page first costs about a comparison of every element with
  // every series of it, and at most a few candidates pass the pages before:
  // worth it while that is below about one comparison per byte of the page,
  // what reading and parsing the page again costs.
  heldFirst_ = false;
  if (held_.held() && policy_.held != SecondPassPolicy::Held::kNever) {
    const auto pairs = static_cast<double>(elements.values.size()) * static_cast<double>(held_.page.size());
    heldFirst_ = policy_.held == SecondPassPolicy::Held::kAlways || pairs <= static_cast<double>(held_.bytes);
  }
  if (heldFirst_) {
    heldIndices_ = elements.indices;
    heldFound_ = queriesOf(elements);
    heldSize_ = held_.page.size();
    heldWidth_ = held_.page.width();
    scanQueriesOnPage(heldFound_, held_.page, PageNumbering(held_.offset), 0, held_.page.size(), r2,
                      means(held_.k, held_.page.size()), cancel_);
  }
  // One page in memory at a time: the held page's values are not needed
  // again either way.
  releasePage(held_.page);
  return heldFirst_;
}

const NeighbourQuery& SecondPassPages::heldFoundOf(GlobalIndex index) const {
  const auto at = std::lower_bound(heldIndices_.begin(), heldIndices_.end(), index) - heldIndices_.begin();
  return heldFound_[static_cast<std::size_t>(at)];
}

void SecondPassPages::heldTurn(const PassElements& elements) {
  // The held page was scanned for every element there is now, and more. It
  // comes in page order after the pages before it: its neighbour counts only
  // when strictly closer, as a scan from the bests of those pages would find.
  found_ = queriesOf(elements);
  for (std::size_t p = 0; p < found_.size(); ++p) {
    const NeighbourQuery& scanned = heldFoundOf(elements.indices[p]);
    found_[p].removedAt = scanned.removedAt;
    if (scanned.removedAt < 0 && scanned.nearest.distance < found_[p].nearest.distance)
      found_[p].nearest = scanned.nearest;
  }
}

bool SecondPassPages::chosenLines(std::int64_t k, GlobalIndex offset, const PassElements& elements, double r2,
                                  std::uint64_t& bytes) {
  const PageSketch* sketch = sketches_.of(k);
  const SecondPassPolicy::Sketch use = policy_.sketch;
  if (sketch == nullptr || use == SecondPassPolicy::Sketch::kNever || use == SecondPassPolicy::Sketch::kKeptValues)
    return false;
  // Each stretch compares every element with the sketch of each series; when
  // these pairs outnumber the bytes of the page's text (those before its last
  // line; an array's page: its values'), that costs more than reading the
  // page, as for the held page.
  const std::size_t n = sketch->means.size();
  const double pairs = static_cast<double>(elements.values.size()) * static_cast<double>(n > 0 ? n - 1 : 0);
  const bool cheapest = use == SecondPassPolicy::Sketch::kCheapest;
  // A page of a float32 array is read in place: scanned whole with the
  // sketch's means, it costs less than its chosen rows taken stretch by
  // stretch.
  if (cheapest && source_.inMemory() && source_.memory()->floats) return false;
  if (cheapest && n > 0) {
    const std::uint64_t bytesBefore = source_.inMemory() ? source_.memory()->bytesOf(k) : sketch->starts.back();
    if (pairs > static_cast<double>(bytesBefore)) return false;
  }
  std::vector<NeighbourQuery> found = queriesOf(elements);
  std::vector<double> prune(found.size(), std::numeric_limits<double>::infinity());
  if (heldFirst_) {
    // Where the held page, later in page order, found a neighbour.
    for (std::size_t p = 0; p < found.size(); ++p) {
      const NeighbourQuery& scanned = heldFoundOf(elements.indices[p]);
      prune[p] = scanned.removedAt >= 0 ? r2 : scanned.nearest.distance;
    }
  }
  if (!scanSketchedPage(source_, k, *sketch, offset, found, prune, r2, cheapest, bytes, cancel_)) return false;
  found_ = std::move(found);
  return true;
}

bool SecondPassPages::keptValues(std::int64_t k, PageContainer& page, std::uint64_t& bytes) {
  const PageSketch* sketch = sketches_.of(k);
  if (sketch == nullptr || !sketch->values.kept()) return false;
  if (policy_.sketch != SecondPassPolicy::Sketch::kCheapest && policy_.sketch != SecondPassPolicy::Sketch::kKeptValues)
    return false;
  bytes = source_.see(k);
  releasePage(page);
  page.reset(sketch->values.width, sketch->values.count);
  expandValues(sketch->values, page.appendSeries(sketch->values.count));
  return true;
}

SecondPassPages::Way SecondPassPages::get(std::int64_t k, GlobalIndex offset, const PassElements& elements, double r2,
                                          PageContainer& page, std::int64_t& len, std::int64_t& width,
                                          DatabaseWidth& dbWidth, std::uint64_t& bytes, GlobalIndex& series) {
  if (heldFirst_ && k == held_.k) {
    heldTurn(elements);
    len = static_cast<std::int64_t>(heldSize_);
    width = heldWidth_;
    bytes = held_.bytes;
    series = len;
    return Way::kHeld;
  }
  const PageSketch* sketch = sketches_.of(k);
  if (chosenLines(k, offset, elements, r2, bytes)) {
    len = static_cast<std::int64_t>(sketch->means.size());
    width = sketch->width;
    series = len;
    return Way::kChosenLines;
  }
  if (keptValues(k, page, bytes)) {
    len = static_cast<std::int64_t>(page.size());
    width = sketch->width;
    series = len;
    return Way::kKeptValues;
  }
  bytes = source_.load(k, page, len, width, dbWidth);
  series = static_cast<GlobalIndex>(page.size());
  return Way::kWhole;
}

const SegmentColumns* SecondPassPages::means(std::int64_t k, std::size_t series) const {
  const PageSketch* sketch = sketches_.of(k);
  return sketch != nullptr && sketch->means.size() == series ? &sketch->means : nullptr;
}

}  // namespace vintrel
