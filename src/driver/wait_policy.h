// The OpenMP runtime's wait policy of a vintrel process: threads waiting for
// work sleep instead of spinning on cores that other processes may need,
// unless the user chose a policy (OMP_WAIT_POLICY or GOMP_SPINCOUNT).
//
// wait_policy.cpp is linked into the process entries only (vintrel and
// vintrel-mpi), not the libraries: it sets the policy in the process's
// environment from a constructor that runs before the runtime reads it. That
// holds for Clang's libomp, which reads it at the first parallel step, and
// for GCC's libgomp linked into the program, whose constructor runs after
// ours. A shared libgomp has read it before any of the program's code ran:
// see waitPassivelyByDefault.
#pragma once

namespace vintrel {

// Call first in main. Where the runtime read its settings before the program
// could set the policy (a GCC build with the shared libgomp), starts the
// program again (`argv`, through /proc/self/exe) with the policy set; when
// that fails it returns. Elsewhere it does nothing.
void waitPassivelyByDefault(char** argv);

}  // namespace vintrel
