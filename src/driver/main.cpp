// vintrel: finds discords in a database of time series stored as page files.
#include <iostream>
#include <new>
#include <system_error>

#include "base/error.h"
#include "driver/interrupt.h"
#include "driver/run.h"
#include "driver/standard_streams.h"
#include "driver/wait_policy.h"

// Under AddressSanitizer the process ends the usual way, so that its leak
// check runs.
#if defined(__SANITIZE_ADDRESS__)
#define VINTREL_NORMAL_END 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VINTREL_NORMAL_END 1
#endif
#endif

int main(int argc, char** argv) {
  using namespace vintrel;
  openClosedStandardStreams();
  waitPassivelyByDefault(argv);
#ifndef VINTREL_NORMAL_END
  endProcessWhenDone();
#endif
  try {
    watchInterrupts();
  } catch (const std::system_error& e) {
    std::cerr << "vintrel: cannot start a thread: " << e.code().message() << std::endl;
    return kExitFailure;
  }
  try {
    runCommandLine(argc, argv);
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
