// The result record of one listed series.
#pragma once

#include <limits>

#include "base/types.h"

namespace vintrel {

// A listed global index, the smallest squared distance to any other series
// found so far, and the global index of that series. `dst` starts at
// +infinity and `nn` at kNoIndex (none yet); `dst` only decreases, and `nn`
// changes together with it.
struct ind_dst_nn {
  GlobalIndex ind = 0;
  double dst = std::numeric_limits<double>::infinity();
  GlobalIndex nn = kNoIndex;
};

}  // namespace vintrel
