// The --plot figures of the run types, written after the run.
#pragma once

#include <cstddef>
#include <vector>

#include "discords/discord_detector.h"
#include "driver/plot_svg.h"
#include "threshold/threshold_estimator.h"

namespace vintrel {

// The first `count` (at most) discords of a finished run as panels. The
// neighbours' values are read from the pages in one extra pass (no console
// output). Throws VintrelError when a page cannot be read.
std::vector<DiscordPanel> discordPanels(const DiscordDetector& detector, std::size_t count = 10);

// Writes the figure of a finished discord run to `path` (writePlotFile errors).
void plotDiscords(const DiscordDetector& detector, const char* path);

// Writes the histogram of a finished threshold estimate to `path`.
void plotThreshold(const ThresholdEstimator& estimator, const char* path);

}  // namespace vintrel
