// Synthetic databases for benchmarks: random-walk series in page files.
//
// Every series is one of `families` random-walk shapes plus small Gaussian
// noise, so an ordinary series has close neighbours (its family); a few
// planted anomalies (spikes, level shifts, sine bursts, flattened series) are
// far from every other series. With no families each series is a random walk
// of its own (the running sum of standard normal steps). Each series may be
// z-normalised (mean 0, standard deviation 1) after the anomalies are planted. The values depend on the options alone:
// the same seed gives the same bytes on the same platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/random_source.h"

namespace vintrel::bench {

struct DbOptions {
  std::int64_t series = 0;    // series in the whole database
  std::int64_t pages = 1;     // page files TS0.txt .. TS<pages-1>.txt
  std::int64_t length = 128;  // values per series
  std::uint64_t seed = 1;
  std::int64_t anomalies = 4;
  std::int64_t families = 32;  // 0: every series a random walk of its own
  bool zNormalise = false;
  bool npy = false;    // pages TS<k>.npy of float32 instead of text
  double noise = 0.4;  // standard deviation of the per-value noise
};

struct PlantedAnomaly {
  std::int64_t index;  // global index
  const char* kind;    // "spike", "level_shift", "sine_burst", "flat"
};

// Series on page k when `series` are split evenly over `pages` pages: the
// first series % pages pages get one more.
std::int64_t seriesOnPage(std::int64_t series, std::int64_t pages, std::int64_t k);

// Writes a database; keeps the shapes and the random state between pages.
class RandomWalkDb {
 public:
  // Draws the family shapes and the anomaly positions. Requires
  // series >= pages >= 1, length >= 1, families >= 0, 0 <= anomalies <= series.
  explicit RandomWalkDb(const DbOptions& options);

  // The planted anomalies, in ascending global index; one in each of
  // `anomalies` equal slices of the database, kinds in turn.
  const std::vector<PlantedAnomaly>& planted() const { return planted_; }

  // Writes the `count` series that follow the last one written (global
  // indices from next()) as lines of the page file `path`, which it creates
  // or truncates; with options.npy as the float32 rows of an .npy page, each
  // value the float its line's text would be read as. Throws VintrelError
  // naming the file when it cannot be opened or written.
  void writePage(const std::string& path, std::int64_t count);
  // Global index of the next series writePage writes.
  std::int64_t next() const { return next_; }

 private:
  // Fills `out` with the series of global index next_ and advances.
  void makeSeries(std::vector<double>& out);

  DbOptions options_;
  RandomSource rng_;
  std::vector<std::vector<double>> shapes_;
  std::vector<PlantedAnomaly> planted_;
  std::size_t nextPlanted_ = 0;
  std::int64_t next_ = 0;
};

}  // namespace vintrel::bench
