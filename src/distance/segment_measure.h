// The segment means (kernels/segment_bound.h) of a page's series: measured
// over the page held, or as its load parses it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "kernels/segment_bound.h"
#include "pages/page_container.h"
#include "pages/parsed_series.h"

namespace vintrel {

// A page's segment means are kept in columns only (SegmentColumns::get
// reads one series' means): a copy by series would cost the first page as much
// fresh memory again.

// Fills `into` with the means of series [begin, end) of `page` (room for
// every series of the page, the others' means left unspecified), on all
// threads when `parallel`, and returns it. The caller keeps `into` from page
// to page, so that no page asks the system for fresh memory.
const SegmentColumns& measurePage(const SegmentBound& bound, const PageContainer& page, std::size_t begin,
                                  std::size_t end, bool parallel, SegmentColumns& into);

// Measures the segment means of a page's series as its load parses them
// (ParsedSeriesSink), while they are in the parsing thread's cache, into
// columns it is given, instead of measurePage reading the page again.
class SegmentMeasure final : public ParsedSeriesSink {
 public:
  // Writes into `into`, which it borrows; each prepare makes room there,
  // keeping what it holds.
  explicit SegmentMeasure(SegmentColumns& into) : into_(into) {}
  void prepare(std::size_t series, std::int64_t width, bool anew) override;
  void parsed(std::size_t first, std::size_t count, const float* values) noexcept override;
  // The means of a page of `series` series of `width` values, with the
  // largest margin in `margin`, when every one of them was told since
  // the last prepare that made the page anew; nullptr otherwise (a page
  // loaded another way, or the load failed), for measurePage to do instead.
  const SegmentColumns* finish(std::size_t series, std::int64_t width);

 private:
  SegmentColumns& into_;
  std::optional<SegmentBound> bound_;
  std::int64_t width_ = -1;
  std::atomic<std::size_t> told_{0};
  std::atomic<double> margin_{0};
};

}  // namespace vintrel
