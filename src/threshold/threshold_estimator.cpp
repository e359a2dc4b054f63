#include "threshold/threshold_estimator.h"

#include <ctime>
#include <iostream>
#include <limits>

#include "store/stopwatch.h"
#include "threshold/nn_order.h"
#include "threshold/sample_nn.h"
#include "threshold/sample_sizes.h"
#include "threshold/threshold_reports.h"

namespace vintrel {

namespace {

// The estimate is the mean over this many samples.
constexpr int kRepetitions = 1;

// Checks the sizes before anything is created, then names the report folder.
std::string checkedFolder(const char* folder, double dbSize, double sampleSize) {
  checkSampleSizes(dbSize, sampleSize);
  return folder;
}

}  // namespace

ThresholdEstimator::ThresholdEstimator(const char* folder, const char* sText, double dbSize, double sampleSize,
                                       int numPages, int distType, double numDiscords,
                                       std::optional<std::uint64_t> seed)
    : folder(folder),
      sText(sText),
      sampleSize(sampleSize),
      dbSize(dbSize),
      numPages(numPages),
      numDiscords(numDiscords),
      seed(seed),
      distType(distType),
      strdir(checkedFolder(folder, dbSize, sampleSize)),
      reportOut(strdir + "Output_thresholdestimator.txt") {}

void ThresholdEstimator::extractSampleIndices() {
  const std::uint64_t s = seed ? *seed : static_cast<std::uint64_t>(std::time(nullptr));
  drawSampleIndices(static_cast<GlobalIndex>(dbSize), static_cast<GlobalIndex>(sampleSize), s, smplInds);
}

void ThresholdEstimator::buildSample() {
  std::vector<GlobalIndex> wanted;
  wanted.reserve(smplInds.size());
  for (const ind_nndist& e : smplInds) wanted.push_back(e.index);
  const GlobalIndex found = buildSampleFromPages(folder, numPages, wanted, scan, sampleDB, std::cout);
  checkDatabaseHolds(dbSize, found, numPages);
  width = scan.dbWidth.width;
}

void ThresholdEstimator::computeSampleDists() {
  rowMinima.assign(sampleDB.size(), std::numeric_limits<float>::infinity());
  lowerSampleNNDists(
      sampleDB, 0, sampleDB.size(),
      [this](const float* a, const float* b) { return distance(a, b, false, 100000000.0); }, rowMinima);
}

void ThresholdEstimator::computeNNDists() {
  for (std::size_t j = 0; j < smplInds.size(); ++j) smplInds[j].nndist = rowMinima[j];
}

void ThresholdEstimator::sortByNNDist() { selectionSortByNNDist(smplInds, sampleDB); }

void ThresholdEstimator::releaseSample() {
  std::vector<ind_nndist>().swap(smplInds);
  releasePage(sampleDB);
  std::vector<float>().swap(rowMinima);
  scan.position = 0;
  scan.linecounter = 0;
}

void ThresholdEstimator::computeThreshold() {
  nnDistsOut.emplace(strdir + "Output_thresholdestimator1.txt");
  const Stopwatch clock;
  for (int rep = 0; rep < kRepetitions; ++rep) {
    extractSampleIndices();
    buildSample();
    computeSampleDists();
    computeNNDists();
    sortByNNDist();
    writeNNDists(*nnDistsOut, smplInds);
    for (auto e = smplInds.rbegin(); e != smplInds.rend(); ++e) sampledNNDists.push_back(e->nndist);
    threshold = threshold + smplInds.back().nndist;
    releaseSample();
  }
  threshold = threshold / static_cast<float>(kRepetitions);
  nnDistsOut->close();
  nnDistsOut.reset();
  writeThresholdReport(reportOut, clock.seconds(), threshold);
}

}  // namespace vintrel
