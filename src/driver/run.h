// Choice and run of the one worker of a process.
#pragma once

#include "driver/options.h"

namespace vintrel {

// Runs the run type chosen by settings.runType: 0 threshold estimation, 1
// discord detection, any other value the listed-series search. Writes the
// driver's own console lines to standard output. Throws VintrelError when the
// command line is unusable (status 2) or the run fails (status 1), standard
// output that cannot be written included.
void runWorker(const Settings& settings);

}  // namespace vintrel
