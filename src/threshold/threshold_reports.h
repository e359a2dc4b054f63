// The report lines of a threshold estimate.
#pragma once

#include <vector>

#include "store/report_file.h"
#include "threshold/sample_draw.h"

namespace vintrel {

// One line per entry of `smplInds`, from the last to the first: the global
// index as an exact integer, one blank, the nearest-neighbour distance (float,
// six significant digits). Throws as ReportFile does.
void writeNNDists(ReportFile& out, const std::vector<ind_nndist>& smplInds);

// The two lines of the run log:
//   "Time to compute threshold = <seconds>sec."
//   "THRESHOLD = <threshold>"
void writeThresholdReport(ReportFile& out, double seconds, float threshold);

}  // namespace vintrel
