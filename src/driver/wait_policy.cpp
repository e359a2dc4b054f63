#include "driver/wait_policy.h"

#include <unistd.h>

#include <cstdlib>

namespace vintrel {
namespace {

// Whether this process set the policy itself (the user had chosen none);
// process-wide as the environment variable it stands for.
bool policyChosenHere = false;

// Priority 101, the first the compilers leave to programs: before every
// constructor of default priority, a libgomp linked in included.
__attribute__((constructor(101))) void choosePassiveWait() {
#ifdef _OPENMP
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  policyChosenHere = ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1) == 0;
#endif
}

}  // namespace

void waitPassivelyByDefault(char** argv) {
#ifdef VINTREL_OPENMP_READ_AT_LOAD
  // The policy set above came too late for this process; the started one
  // finds it set and runs on.
  if (policyChosenHere) ::execv("/proc/self/exe", argv);
#else
  (void)argv;
  (void)policyChosenHere;
#endif
}

}  // namespace vintrel
