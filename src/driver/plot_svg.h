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
  std::int64_t rank = 0;  // 0 for the largest distance, as on the console
  // The discord's global index, the Euclidean distance to its nearest
  // neighbour (inf when there is none) and that neighbour (kNoIndex: none).
  ind_nndist discord;
  std::vector<float> series;     // the discord's values
  std::vector<float> neighbour;  // the neighbour's values; empty when there is none
  // Window mode: `series` is the stretch of the recording around the
  // discord, from sample contextFirst on (-1: not window mode), the
  // discord's window being series[windowFrom .. windowFrom + windowLength);
  // nnStart is the neighbour's start and `neighbour` its window.
  std::int64_t contextFirst = -1;
  std::int64_t windowFrom = 0;
  std::int64_t windowLength = 0;
  std::int64_t start = 0;
  std::int64_t nnStart = kNoIndex;
};

// What a discord figure is of, for its title and axes.
struct DiscordFigure {
  std::string searched;     // the recording's file or the database's folder
  std::int64_t top = 0;     // --top K; 0: the discords at a range
  double range = 0;         // the range they were found at
  std::int64_t length = 0;  // window mode: L; 0: database mode
  bool znorm = true;        // window mode: windows compared z-normalised
  double rate = 0;          // window mode: samples a second; 0: times in samples
};

// The figure of a discord run: a title saying what was searched (and K, L,
// the range), then one panel per entry, each labelled "#<rank>  id <id>  nn
// <nn>  dist <dist>" (numbers as the console writes them), the discord and
// its neighbour on axes with ticks and labels, two panels a row. In window
// mode a panel a row, labelled "#<rank>  start <s>  nn start <t>  dist <d>"
// (starts also in seconds with a rate): the window on the recording around
// it, and beside it the window with its neighbour's, z-normalised when the
// search compares them so. No entries: a figure saying so.
std::string discordsSvg(const std::vector<DiscordPanel>& panels, const DiscordFigure& figure);

// The figure of a threshold estimate: a histogram of the sampled series'
// nearest-neighbour distances `nnDists` with `threshold` marked by a line
// labelled "threshold <t>". Non-finite distances are left out of the bars.
std::string histogramSvg(const std::vector<float>& nnDists, float threshold);

// `text` with & < > " ' written as XML entities.
std::string escapeXml(const std::string& text);

}  // namespace vintrel
