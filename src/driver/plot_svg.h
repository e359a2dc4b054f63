// SVG figures of a run's results (--plot).
//
// Each figure is one self-contained SVG document: no scripts, no external
// fonts, images or links, text escaped for XML. It opens in any browser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"

namespace vintrel {

// One discord drawn with its nearest neighbour on the same axes.
struct DiscordPanel {
  std::int64_t rank = 0;         // 0 for the largest distance, as on the console
  GlobalIndex id = 0;            // the discord's global index
  GlobalIndex nn = kNoIndex;     // its nearest neighbour, kNoIndex when there is none
  double dist = 0;               // their distance (inf when there is no neighbour)
  std::vector<float> series;     // the discord's values
  std::vector<float> neighbour;  // the neighbour's values; empty when nn is kNoIndex
  // Window mode: `series` is the stretch of the recording around the
  // discord, from sample contextFirst on (-1: not window mode), the
  // discord's window being series[windowFrom .. windowFrom + windowLength);
  // nnStart is the neighbour's start. The panel draws the stretch, the
  // window on it, and labels it "#<rank>  start <s>  nn start <t>  dist <d>".
  std::int64_t contextFirst = -1;
  std::int64_t windowFrom = 0;
  std::int64_t windowLength = 0;
  std::int64_t start = 0;
  std::int64_t nnStart = kNoIndex;
};

// The figure of a discord run at range `range`: one panel per entry, two
// panels a row, each labelled "#<rank>  id <id>  nn <nn>  dist <dist>"
// (numbers as the console writes them). No entries: a figure saying so.
std::string discordsSvg(const std::vector<DiscordPanel>& panels, double range);

// The figure of a threshold estimate: a histogram of the sampled series'
// nearest-neighbour distances `nnDists` with `threshold` marked by a line
// labelled "threshold <t>". Non-finite distances are left out of the bars.
std::string histogramSvg(const std::vector<float>& nnDists, float threshold);

// `text` with & < > " ' written as XML entities.
std::string escapeXml(const std::string& text);

}  // namespace vintrel
