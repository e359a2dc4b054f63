// The instruction sets a test runs its kernels or passes on.
#pragma once

#include <vector>

#include "kernels/kernels.h"

namespace vintrel::testing {

// Every instruction set this processor runs, the scalar reference first.
inline std::vector<InstructionSet> supportedSets() {
  std::vector<InstructionSet> sets;
  for (const InstructionSet set : {InstructionSet::kScalar, InstructionSet::kAvx2}) {
    if (kernelsOf(set).supported()) sets.push_back(set);
  }
  return sets;
}

}  // namespace vintrel::testing
