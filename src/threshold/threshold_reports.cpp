/*
 * Formats the two reports of an estimate; walking the entries backwards puts the largest distance
 * first when the list is sorted ascending.
 */
#include "threshold/threshold_reports.h"

namespace vintrel {

void writeNNDists(ReportFile& out, const std::vector<ind_nndist>& smplInds) {
  for (auto it = smplInds.rbegin(); it != smplInds.rend(); ++it) {
    out << it->index << ' ' << it->nndist;
    out.endLine();
  }
}

void writeThresholdReport(ReportFile& out, double seconds, float threshold) {
  out << "Time to compute threshold = " << seconds << "sec.";
  out.endLine();
  out << "THRESHOLD = " << threshold;
  out.endLine();
}

}  // namespace vintrel
