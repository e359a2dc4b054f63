// What a page load tells of the series it parses, while their values are in
// the cache of the thread that parsed them: work on every series of a page
// (its segment means) done there costs no second read of the page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vintrel {

class ParsedSeriesSink {
 public:
  virtual ~ParsedSeriesSink() = default;
  // Before the load parses into a page of room for `series` series of
  // `width` values, on the loading thread: `anew` when nothing told before
  // counts (the page is made again), otherwise the room has grown and what
  // was told stays. What it throws ends the load.
  virtual void prepare(std::size_t series, std::int64_t width, bool anew) = 0;
  // Series [first, first + count) of the page, whose values are at `values`
  // (count times the width), are parsed. Called on the thread that parsed
  // them, for runs of other series on several threads at once; each series
  // is told at most once after the prepare that made the page anew. It runs
  // within the load's parallel steps, so it must not throw.
  virtual void parsed(std::size_t first, std::size_t count, const float* values) noexcept = 0;
};

}  // namespace vintrel
