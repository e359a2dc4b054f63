// vintrel: finds discords in a database of time series stored as page files.
#include <iostream>
#include <new>

#include "base/error.h"
#include "driver/options.h"
#include "driver/run.h"

int main(int argc, char** argv) {
  using namespace vintrel;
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
