// vintrel: finds discords in a database of time series stored as page files.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <new>
#include <system_error>

#include "base/error.h"
#include "driver/interrupt.h"
#include "driver/options.h"
#include "driver/run.h"

namespace {

// Threads waiting for work sleep instead of spinning, unless the user chose
// a wait policy: spinning threads take cores that other processes are using
// and slow the whole run down on a busy machine. GCC's OpenMP runtime reads
// the policy once, when it is loaded, before main; so the program starts
// itself again with the policy set. When that fails it runs on as it is.
void waitPassivelyByDefault(char** argv) {
#ifdef _OPENMP
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  if (::setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0) return;
  ::execv("/proc/self/exe", argv);
#else
  (void)argv;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  waitPassivelyByDefault(argv);
  using namespace vintrel;
  try {
    watchInterrupts();
  } catch (const std::system_error& e) {
    std::cerr << "vintrel: cannot start a thread: " << e.code().message() << std::endl;
    return kExitFailure;
  }
  if (printStandAlone(argc, argv, std::cout)) return kExitSuccess;
  if (!isRunnableArgumentCount(argc)) {
    printUsage(std::cout);
    return kExitSuccess;
  }
  try {
    Settings settings;
    parseOptions(argc, argv, settings);
    runWorker(settings);
  } catch (const VintrelError& e) {
    std::cout.flush();
    std::cerr << "vintrel: " << e.what() << std::endl;
    return e.status();
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << "vintrel: out of memory" << std::endl;
    return kExitFailure;
  }
  return kExitSuccess;
}
