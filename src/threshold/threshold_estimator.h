// ThresholdEstimator: the run type -t 0, an estimate of the range for -t 1.
//
// It draws a uniform random sample of series from the database, reads them
// out of the page files, gives each its nearest-neighbour distance within the
// sample and takes the largest of these as the threshold. It writes two
// report files into the folder:
//   "Output_thresholdestimator.txt"  — "Time to compute threshold = <s>sec."
//                                      and "THRESHOLD = <threshold>";
//   "Output_thresholdestimator1.txt" — "<index> <nn distance>" per sampled
//                                      series, largest distance first.
#pragma once

#include <iostream>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "distance/distance.h"
#include "base/memory_bound.h"
#include "store/page_container.h"
#include "store/report_file.h"
#include "base/types.h"
#include "threshold/sample_draw.h"
#include "threshold/sample_reader.h"

namespace vintrel {

class ThresholdEstimator {
 public:
  // Keeps the settings of the run: the folder text (borrowed, ending in '/'),
  // the -s text (borrowed, not used), the database size -n, the sample size
  // -z, the page count -p, the distance kernel and -d (not used). `seed`
  // seeds the sample; without one the calendar time in seconds does.
  // `maxMemory` (bytes, --max-memory) bounds what the sample holds
  // (checkSampleBound). Creates or truncates "Output_thresholdestimator.txt"
  // (ReportFile errors). REQUIRES: whole sizes with 2 <= sampleSize <= dbSize
  // <= 2^53 (the driver's checkSampleSizes). Console lines go to `console`.
  ThresholdEstimator(const char* folder, const char* sText, double dbSize, double sampleSize, int numPages,
                     int distType, double numDiscords, std::optional<std::uint64_t> seed,
                     std::int64_t maxMemory = kNoMemoryBound, std::ostream& console = std::cout);
  ThresholdEstimator(const ThresholdEstimator&) = delete;
  ThresholdEstimator& operator=(const ThresholdEstimator&) = delete;

  // The run: draws the sample, reads it (console lines of the sample reader),
  // computes the nearest-neighbour distances, writes both report files and
  // sets `threshold`. Throws VintrelError when a page cannot be read or is
  // malformed, when the pages hold fewer than dbSize series, when the sample
  // would pass maxMemory, or when a report file cannot be written.
  void computeThreshold();

  // Throws VintrelError (status 1) when a sample of sampleSize series of
  // `width` values (0: not known yet, the indices alone) passes maxMemory:
  //   "the sample of <z> series of width <w> needs <x> MiB, above
  //   --max-memory <m> MiB: choose a smaller -z" (without "of width <w>"
  //   while the width is not known).
  void checkSampleBound(std::int64_t width) const;

  // The estimate: 0 until computeThreshold has run.
  float threshold = 0;
  // The sampled series' nearest-neighbour distances, largest first, as in
  // "Output_thresholdestimator1.txt"; empty until computeThreshold has run.
  std::vector<float> sampledNNDists;

  // The settings as given to the constructor.
  const char* folder;
  const char* sText;
  double sampleSize;
  double dbSize;
  int numPages;
  double numDiscords;
  std::int64_t maxMemory;
  std::ostream& console;  // where the console lines go
  PassListener* listener = nullptr;  // told of the sample pass, may be null

 private:
  // Fills smplInds with sampleSize distinct indices below dbSize, ascending.
  void extractSampleIndices();
  // Reads the sampled series of pages 0 .. numPages-1 into sampleDB, with the
  // console lines of buildSampleFromPages; checks that the pages hold at least
  // dbSize series and sets `width`.
  void buildSample();
  // Each sampled series' nearest-neighbour distance within the sample into
  // rowMinima (the smallest off-diagonal entry of its row of distances).
  void computeSampleDists();
  // Slot nndist of every smplInds entry from rowMinima.
  void computeNNDists();
  // smplInds and sampleDB ascending by nearest-neighbour distance.
  void sortByNNDist();
  // Frees the sample and rewinds the reader for another repetition.
  void releaseSample();

  double distance(const float* a, const float* b, bool earlyAbandon, double bound) const {
    return vintrel::distance(distType, a, b, width, earlyAbandon, bound);
  }

  std::optional<std::uint64_t> seed;
  std::vector<ind_nndist> smplInds;
  PageContainer sampleDB;
  std::vector<float> rowMinima;
  SampleScan scan;  // position and linecounter of the sample reader
  std::int64_t width = 0;
  int distType;
  std::string strdir;
  ReportFile reportOut;
  std::optional<ReportFile> nnDistsOut;
};

}  // namespace vintrel
