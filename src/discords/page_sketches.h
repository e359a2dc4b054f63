// What the first pass keeps of each page for the second.
//
// A page's sketch is its series' segment means and where each series line
// starts in the page file (an array's page has its rows at hand and no
// lines). With it the second pass tells, before reading the page, which of its
// series could be any candidate's neighbour, and when they are few reads only
// those (docs/design.md, "Page sketches").
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cancel.h"
#include "base/types.h"
#include "distance/neighbour_scan.h"
#include "kernels/compact_values.h"
#include "kernels/segment_bound.h"
#include "pages/page_source.h"
#include "pages/series_starts.h"

namespace vintrel {

struct PageSketch {
  SegmentColumns means;  // of the page's series, in page order
  SeriesStarts starts;   // byte offset of each series line in the file; none for an array's page
  std::int64_t width = 0;
  CompactValues values;  // the page's values, when they fitted and kept
};

class PageSketches {
 public:
  // Sketches of at most `bytes` bytes in all; 0 keeps none.
  void setBudget(std::size_t bytes) { budget_ = bytes; }

  // Whether the sketch of a page of `series` series fits in what is left,
  // with the starts of its lines unless `lineStarts` is false.
  bool fits(std::size_t series, bool lineStarts = true) const {
    return used_ + bytesOf(series, lineStarts ? series : 0) <= budget_;
  }
  // Whether it fits with the page's lines and values kept too (compactValues).
  bool fitsWithValues(std::size_t series, std::int64_t width) const {
    return used_ + bytesOf(series, series) + compactBytes(series, width) <= budget_;
  }

  // Keeps page k's sketch (moved from `means` and `starts`) when it fits in
  // what is left of the budget; returns whether it did. `starts` holds where
  // each series line starts, or nothing for a page without lines (an
  // array's). REQUIRES: starts empty or means.size() == starts.size().
  // `values`, kept or not, go with it when they fit too.
  bool keep(std::int64_t k, SegmentColumns&& means, SeriesStarts&& starts, std::int64_t width, CompactValues&& values);

  // Page k's sketch, or null when none was kept.
  const PageSketch* of(std::int64_t k) const;

  // Forgets every sketch (a new first pass); the budget stays.
  void clear();

 private:
  static std::size_t bytesOf(std::size_t series, std::size_t starts) {
    const std::size_t lanes = SegmentColumns::kLanes;
    return (series + lanes - 1) / lanes * lanes * kSegments * sizeof(float) + starts * sizeof(std::uint64_t);
  }

  std::vector<PageSketch> pages_;  // by page number; empty starts: none kept
  std::vector<bool> kept_;
  std::size_t budget_ = 0;
  std::size_t used_ = 0;
};

// The second-pass step of page k of `source` for `queries` (what
// scanQueriesOnPage over the whole page at removal bound r2 gives them) from
// the page's sketch, reading only the series some query may need
// (PageSource::loadChosen). The page is taken in stretches of growing length;
// in each, a series is read when the segment bound does not place it above
// some query's best so far, lowered to prune[q]: the distance within which the
// query's nearest neighbour is known to lie (a later page holds one), or r2
// when a later page removes it. The first removal of each query is then
// exactly the whole page's, and its best too where that is at most prune[q]; a
// best above it may be left higher. The page's first series has global index
// `offset`; `bytes` gets the page's bytes. Returns false and leaves the
// queries as they were when a chosen line is not where the sketch says, and,
// with `giveUp`, when a sample of the page suggests that many of its series
// are needed or more than half of 1,536 or more series looked at are (reading
// the page whole is then cheaper). Throws what loadChosen throws, and
// SearchCancelled once `cancel` is raised (looked at every stretch and
// within its scan).
bool scanSketchedPage(const PageSource& source, std::int64_t k, const PageSketch& sketch, GlobalIndex offset,
                      std::vector<NeighbourQuery>& queries, const std::vector<double>& prune, double r2, bool giveUp,
                      std::uint64_t& bytes, CancelFlag cancel = {});

}  // namespace vintrel
