/*
 * Builds SVG figures as text by appending elements to one string, so the order of calls is the
 * order of painting and later shapes cover earlier ones. discordsSvg and histogramSvg open the
 * document, write the headings, draw the plots and close the root element. A Plot gets its box and
 * data ranges first; axes then paints the frame and ticks, and lines or bars go on top at the same
 * scale. Captions pass through escapeXml, whereas attribute values are written raw and must
 * already be fit for XML.
 */
#include "driver/plot_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <sstream>
#include <tuple>

#include "base/error.h"
#include "io/report_file.h"
#include "recording/window_source.h"

namespace vintrel {

namespace {

// Two panels fill the width: 7 margin + 470 + 6 gap + 470 = 953, which leaves 7 on the right.
// Changing one of these sizes means changing the placement in discordsSvg too.
constexpr double kFigureWidth = 960;
constexpr double kPanelWidth = 470;
constexpr double kPanelHeight = 250;
constexpr double kHeader = 62;
constexpr const char* kDiscordColour = "#c0392b";
constexpr const char* kNeighbourColour = "#2471a3";
constexpr const char* kContextColour = "#888888";
constexpr const char* kAxisColour = "#555555";

// A number as the console writes it (six significant digits).
std::string number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// A coordinate: one decimal is plenty for a screen.
std::string coord(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Appends ` name="value"`; `value` is written as it stands.
void attr(std::string& svg, const char* name, const std::string& value) {
  svg += ' ';
  svg += name;
  svg += "=\"";
  svg += value;
  svg += '"';
}

void attr(std::string& svg, const char* name, double value) { attr(svg, name, coord(value)); }

void openSvg(std::string& svg, double width, double height) {
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\"";
  attr(svg, "width", width);
  attr(svg, "height", height);
  attr(svg, "viewBox", "0 0 " + coord(width) + " " + coord(height));
  attr(svg, "font-family", "sans-serif");
  // Labels such as panelLabel's separate their parts with two spaces, which a viewer would
  // otherwise collapse into one.
  attr(svg, "xml:space", "preserve");
  // An SVG has no background of its own; this white sheet must come first or it would cover the
  // drawing.
  svg += ">\n<rect x=\"0\" y=\"0\"";
  attr(svg, "width", width);
  attr(svg, "height", height);
  attr(svg, "fill", "white");
  svg += "/>\n";
}

void text(std::string& svg, double x, double y, double size, const std::string& content, const char* anchor = "start",
          const char* fill = "black") {
  svg += "<text";
  attr(svg, "x", x);
  attr(svg, "y", y);
  attr(svg, "font-size", size);
  attr(svg, "text-anchor", anchor);
  attr(svg, "fill", fill);
  svg += '>';
  svg += escapeXml(content);
  svg += "</text>\n";
}

void line(std::string& svg, double x1, double y1, double x2, double y2, const char* stroke, double strokeWidth,
          const char* dash = nullptr) {
  svg += "<line";
  attr(svg, "x1", x1);
  attr(svg, "y1", y1);
  attr(svg, "x2", x2);
  attr(svg, "y2", y2);
  attr(svg, "stroke", stroke);
  attr(svg, "stroke-width", strokeWidth);
  if (dash != nullptr) attr(svg, "stroke-dasharray", dash);
  svg += "/>\n";
}

void rect(std::string& svg, double x, double y, double w, double h, const char* fill, const char* stroke) {
  svg += "<rect";
  attr(svg, "x", x);
  attr(svg, "y", y);
  attr(svg, "width", w);
  attr(svg, "height", h);
  attr(svg, "fill", fill);
  attr(svg, "stroke", stroke);
  svg += "/>\n";
}

// Smallest and largest finite value of the series; [0, 1] when there is
// none, widened when all are equal.
void valueRange(std::initializer_list<const std::vector<float>*> series, double& lo, double& hi) {
  lo = std::numeric_limits<double>::infinity();
  hi = -lo;
  for (const auto* s : series) {
    for (const float v : *s) {
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, static_cast<double>(v));
      hi = std::max(hi, static_cast<double>(v));
    }
  }
  if (lo > hi) {
    lo = 0;
    hi = 1;
  }
  // Plot::py divides by the width of this range, so it must not be zero. A constant 5 becomes [4,
  // 6], which puts its line in the middle of the box; the tolerance grows with the size of hi.
  if (hi - lo < 1e-12 * std::max(1.0, std::fabs(hi))) {
    lo -= 1;
    hi += 1;
  }
}

// A plot's box on the page and the data ranges its sides stand for.
struct Plot {
  double x, y, w, h;  // the box
  double xlo, xhi;    // data at its left and right side
  double ylo, yhi;    // data at its bottom and top
  // Not clamped, unlike py: an x outside [xlo, xhi] lands outside the box. Needs xhi different
  // from xlo.
  double px(double v) const { return x + w * (v - xlo) / (xhi - xlo); }
  // Page y grows downwards, hence the subtraction from the bottom edge: with y = 100, h = 200 and
  // data from 0 to 10, the value 2.5 gives 100 + 200 - 50 = 250.
  double py(double v) const { return y + h - h * (std::clamp(v, ylo, yhi) - ylo) / (yhi - ylo); }
};

// Round values for the ticks of [lo, hi]: steps of 1, 2 or 5 times a power
// of ten, at most about `most` of them.
std::vector<double> ticksOf(double lo, double hi, int most) {
  std::vector<double> ticks;
  if (!(hi > lo) || most < 1) return ticks;
  // For [0, 950] and most = 8, raw is 118.75 and power 100; 1 * 100 is too small, 2 * 100
  // suffices, so the ticks are 0, 200, 400, 600 and 800.
  const double raw = (hi - lo) / most;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10 * power;
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  }
  // Multiplying a whole k by the step avoids the error that repeated adding would pile up, and the
  // small tolerance keeps a tick that falls on hi despite rounding. Zero is written out because
  // ceil of a small negative number gives -0, which would be labelled "-0".
  for (double k = std::ceil(lo / step); k * step <= hi + 1e-9 * step; k += 1)
    ticks.push_back(k * step == 0 ? 0 : k * step);
  return ticks;
}

// The frame of `p`, its ticks with their labels (x values shown divided by
// `xUnit`, such as a rate for seconds) and the axis labels.
void axes(std::string& svg, const Plot& p, const std::string& xLabel, const std::string& yLabel, double xUnit = 1) {
  rect(svg, p.x, p.y, p.w, p.h, "white", "#999999");
  // Ticks are chosen in the shown unit and scaled back for placing, so labels stay round: samples
  // 0 to 1000 at xUnit 250 give 0 to 4, and in a box 520 wide a tick every 0.5, the second at
  // sample 125.
  for (const double t : ticksOf(p.xlo / xUnit, p.xhi / xUnit, std::max(3, static_cast<int>(p.w / 60)))) {
    const double x = p.px(t * xUnit);
    line(svg, x, p.y + p.h, x, p.y + p.h + 4, kAxisColour, 1);
    text(svg, x, p.y + p.h + 15, 10, number(t), "middle", kAxisColour);
  }
  for (const double t : ticksOf(p.ylo, p.yhi, std::max(2, static_cast<int>(p.h / 30)))) {
    const double y = p.py(t);
    line(svg, p.x - 4, y, p.x, y, kAxisColour, 1);
    text(svg, p.x - 6, y + 3.5, 10, number(t), "end", kAxisColour);
  }
  text(svg, p.x + p.w / 2, p.y + p.h + 29, 11, xLabel, "middle");
  // Written by hand because text has no transform. Translating first makes the turn happen about
  // the label's own anchor point.
  svg += "<text";
  attr(svg, "transform", "translate(" + coord(p.x - 40) + " " + coord(p.y + p.h / 2) + ") rotate(-90)");
  attr(svg, "font-size", 11.0);
  attr(svg, "text-anchor", "middle");
  svg += '>';
  svg += escapeXml(yLabel);
  svg += "</text>\n";
}

// Values [from, to) of `s` as a polyline in `p`, value i at x = x0 + i;
// non-finite values are drawn at the bottom.
void polyline(std::string& svg, const Plot& p, const std::vector<float>& s, double x0, const char* stroke,
              const char* dash, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, s.size());
  if (from >= to) return;
  svg += "<polyline fill=\"none\"";
  attr(svg, "stroke", stroke);
  attr(svg, "stroke-width", "1.4");
  if (dash != nullptr) attr(svg, "stroke-dasharray", dash);
  svg += " points=\"";
  // The x position uses the index in the whole series, not the offset from `from`, so a part drawn
  // again lies exactly on the full line.
  for (std::size_t i = from; i < to; ++i) {
    // A NaN would pass through the clamp in py and be written as text that is no coordinate.
    const double v = std::isfinite(s[i]) ? static_cast<double>(s[i]) : p.ylo;
    if (i > from) svg += " ";
    svg += coord(p.px(x0 + static_cast<double>(i)));
    svg += ",";
    svg += coord(p.py(v));
  }
  svg += "\"/>\n";
}

// A legend of short lines and their texts from (x, y) to the right.
void legend(std::string& svg, double x, double y,
            const std::vector<std::tuple<const char*, const char*, std::string>>& entries) {
  for (const auto& [colour, dash, label] : entries) {
    line(svg, x, y - 4, x + 22, y - 4, colour, 2, dash);
    text(svg, x + 28, y, 11, label);
    // Text cannot be measured here, so 6.2 per byte stands for its width: a label of 10 bytes
    // moves the next entry by 28 + 62 + 18 = 108.
    x += 28 + 6.2 * static_cast<double>(label.size()) + 18;
  }
}

// `values` less their mean, divided by their deviation (all 0 when flat), as
// the windows are compared.
std::vector<float> zNormalised(const std::vector<float>& values) {
  double sum = 0;
  for (const float v : values) sum += v;
  const double mean = values.empty() ? 0 : sum / static_cast<double>(values.size());
  double m2 = 0;
  for (const float v : values) m2 += (v - mean) * (v - mean);
  // Population deviation, divided by n and not n - 1: the values 1, 2, 3 have sd 0.816 and become
  // -1.22, 0 and 1.22.
  const double sd = values.empty() ? 0 : std::sqrt(m2 / static_cast<double>(values.size()));
  std::vector<float> z(values.size(), 0.0f);
  // The test is relative to the root mean square, so rounding noise on a large offset counts as
  // flat: with mean 1000, a deviation of 0.0005 is below the limit of 0.001. All zeros give 0 <= 0
  // and also return here, before the division.
  if (sd <= 1e-6 * std::sqrt(mean * mean + sd * sd)) return z;
  for (std::size_t i = 0; i < values.size(); ++i) z[i] = static_cast<float>((values[i] - mean) / sd);
  return z;
}

// A start in samples, and in seconds when the rate is known.
std::string startText(std::int64_t sample, double rate) {
  std::string t = std::to_string(sample);
  if (rate > 0) t += " (" + secondsText(sample, rate) + " s)";
  return t;
}

// Chooses the form from the panel's contextFirst, while discordsSvg chooses the kind of panel from
// the figure's length, so the caller must set both for the same mode.
std::string panelLabel(const DiscordPanel& p, double rate) {
  std::string label = "#";
  label += std::to_string(p.rank);
  if (p.contextFirst >= 0) {
    label += "  start ";
    label += startText(p.start, rate);
    label += "  nn start ";
    label += p.nnStart == kNoIndex ? std::string("-1") : startText(p.nnStart, rate);
  } else {
    label += "  id ";
    label += std::to_string(p.discord.index);
    label += "  nn ";
    label += std::to_string(p.discord.neighbour);
  }
  label += "  dist ";
  std::ostringstream dist;
  dist << ReportDistance{p.discord.distance};
  label += dist.str();
  return label;
}

// A discord of the database and its neighbour on the same axes.
void seriesPanel(std::string& svg, const DiscordPanel& p, double x, double y) {
  rect(svg, x, y, kPanelWidth, kPanelHeight, "#fbfbfb", "#cccccc");
  text(svg, x + 10, y + 20, 14, panelLabel(p, 0));
  Plot plot{x + 62, y + 32, kPanelWidth - 76, kPanelHeight - 102, 0, 1, 0, 1};
  // The last of n values sits at n - 1, so 128 values span 0 to 127. The floor of 1 covers series
  // of one or no value, where px would divide by zero.
  plot.xhi = std::max<double>(1, static_cast<double>(std::max(p.series.size(), p.neighbour.size())) - 1);
  valueRange({&p.series, &p.neighbour}, plot.ylo, plot.yhi);
  axes(svg, plot, "value number in the series", "value");
  // Drawn before the discord so that the solid red line stays on top where they meet.
  polyline(svg, plot, p.neighbour, 0, kNeighbourColour, "5,3");
  polyline(svg, plot, p.series, 0, kDiscordColour, nullptr);
  std::vector<std::tuple<const char*, const char*, std::string>> entries = {
      {kDiscordColour, nullptr, "discord " + std::to_string(p.discord.index)}};
  if (p.discord.neighbour != kNoIndex) {
    entries.emplace_back(kNeighbourColour, "5,3", "neighbour " + std::to_string(p.discord.neighbour));
  } else {
    entries.emplace_back("#bbbbbb", nullptr, "no other series");
  }
  legend(svg, x + 62, y + kPanelHeight - 12, entries);
}

// A discord of a recording: on the left its window on the recording around
// it, on the right its window and its neighbour's, as they are compared.
void windowPanel(std::string& svg, const DiscordPanel& p, const DiscordFigure& f, double x, double y) {
  const double width = kFigureWidth - 14;
  rect(svg, x, y, width, kPanelHeight, "#fbfbfb", "#cccccc");
  text(svg, x + 10, y + 20, 14, panelLabel(p, f.rate));
  const double unit = f.rate > 0 ? f.rate : 1;
  const char* units = f.rate > 0 ? "s" : "samples";
  // x is the absolute sample number, so the axis shows places in the recording: 500 values from
  // sample 1000 span 1000 to 1499.
  const auto first = static_cast<double>(p.contextFirst);
  Plot context{x + 62, y + 32, 520, kPanelHeight - 102, first, first + 1, 0, 1};
  context.xhi = std::max(first + 1, first + static_cast<double>(p.series.size()) - 1);
  valueRange({&p.series}, context.ylo, context.yhi);
  axes(svg, context, std::string("time in the recording (") + units + ")", "value", unit);
  polyline(svg, context, p.series, first, kContextColour, nullptr);
  const auto from = static_cast<std::size_t>(p.windowFrom);
  // The same series again, limited to the window and painted over the grey line. windowFrom and
  // windowLength must not be negative, since the casts would turn them into huge counts.
  polyline(svg, context, p.series, first, kDiscordColour, nullptr, from,
           from + static_cast<std::size_t>(p.windowLength));

  // The two windows from their starts, z-normalised when the search compared
  // them so.
  const auto windowOf = [&p, from] {
    // Both ends are limited to the series, so a window reaching past its end comes out shorter, or
    // empty, rather than reading beyond it.
    const std::size_t to = std::min(p.series.size(), from + static_cast<std::size_t>(p.windowLength));
    return std::vector<float>(p.series.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
                              p.series.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // Normalising applies to the right-hand plot alone; the left one keeps the recorded values, so
  // the two y axes can differ in scale.
  const std::vector<float> discord = f.znorm ? zNormalised(windowOf()) : windowOf();
  const std::vector<float> neighbour = f.znorm ? zNormalised(p.neighbour) : p.neighbour;
  Plot pair{x + 660, y + 32, width - 676, kPanelHeight - 102, 0, 1, 0, 1};
  pair.xhi = std::max<double>(1, static_cast<double>(p.windowLength) - 1);
  valueRange({&discord, &neighbour}, pair.ylo, pair.yhi);
  axes(svg, pair, std::string("time from the window start (") + units + ")", f.znorm ? "z-normalised value" : "value",
       unit);
  polyline(svg, pair, neighbour, 0, kNeighbourColour, "5,3");
  polyline(svg, pair, discord, 0, kDiscordColour, nullptr);

  std::vector<std::tuple<const char*, const char*, std::string>> entries = {
      {kDiscordColour, nullptr, "discord at " + startText(p.start, f.rate)},
      {kContextColour, nullptr, "the recording around it"}};
  if (p.nnStart != kNoIndex) {
    entries.emplace_back(kNeighbourColour, "5,3", "nearest neighbour at " + startText(p.nnStart, f.rate));
  } else {
    entries.emplace_back("#bbbbbb", nullptr, "no other window");
  }
  legend(svg, x + 62, y + kPanelHeight - 12, entries);
}

// The title of a discord figure: what was searched, for what, and how.
std::string titleOf(const DiscordFigure& f) {
  std::string t = f.top > 0 ? "The " + std::to_string(f.top) + " most unusual " + (f.length > 0 ? "events" : "series")
                            : "Top discords at range r = " + number(f.range);
  if (!f.searched.empty()) t += " of " + f.searched;
  if (f.length > 0) {
    t += ": windows of " + std::to_string(f.length) + " samples";
    if (f.rate > 0) t += " (" + number(static_cast<double>(f.length) / f.rate) + " s)";
    t += f.znorm ? ", z-normalised" : ", plain values";
  }
  return t;
}

}  // namespace

// Looks at each input character once, so the & of an entity just written is not escaped again; a
// second call on the result would do that. Other bytes are copied unchanged, which leaves UTF-8
// text intact.
std::string escapeXml(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string discordsSvg(const std::vector<DiscordPanel>& panels, const DiscordFigure& figure) {
  const bool windows = figure.length > 0;
  const std::size_t perRow = windows ? 1 : 2;
  // Rounds up: 5 panels at two a row give (5 + 1) / 2 = 3 rows.
  const std::size_t rows = (panels.size() + perRow - 1) / perRow;
  // One row is kept for an empty list, to hold the message below: 62 + 260 + 10 = 332.
  const double height = kHeader + static_cast<double>(std::max<std::size_t>(rows, 1)) * (kPanelHeight + 10) + 10;
  std::string svg;
  openSvg(svg, kFigureWidth, height);
  text(svg, 10, 26, 17, titleOf(figure));
  // The range as the console's last "Threshold = " line writes it.
  std::string subtitle = figure.top > 0 ? "exact, found at range r = " + rangeTextRoundedDown(figure.range) + "; " : "";
  subtitle += "red: the discord, dashed blue: its nearest neighbour";
  if (windows) subtitle += ", grey: the recording around it";
  text(svg, 10, 46, 12, subtitle, "start", kAxisColour);
  if (panels.empty()) {
    text(svg, kFigureWidth / 2, kHeader + kPanelHeight / 2, 16, "no discords at this range", "middle", kAxisColour);
  }
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const double x = 7 + static_cast<double>(i % perRow) * (kPanelWidth + 6);
    const double y = kHeader + static_cast<double>(i / perRow) * (kPanelHeight + 10);
    if (windows) {
      windowPanel(svg, panels[i], figure, x, y);
    } else {
      seriesPanel(svg, panels[i], x, y);
    }
  }
  svg += "</svg>\n";
  return svg;
}

std::string histogramSvg(const std::vector<float>& nnDists, float threshold) {
  constexpr double width = 760;
  constexpr double height = 440;
  constexpr double px = 70;
  constexpr double py = 66;
  constexpr double pw = width - 100;
  constexpr double ph = height - 120;

  std::vector<double> finite;
  for (const float d : nnDists) {
    if (std::isfinite(d)) finite.push_back(d);
  }
  // The axis spans the distances (and the threshold), with a little room on
  // the left so that the smallest bar is not glued to the frame.
  double lo = std::numeric_limits<double>::infinity();
  double top = -lo;
  for (const double d : finite) {
    lo = std::min(lo, d);
    top = std::max(top, d);
  }
  if (std::isfinite(threshold)) {
    lo = std::min(lo, static_cast<double>(threshold));
    top = std::max(top, static_cast<double>(threshold));
  }
  if (lo > top) {
    lo = 0;
    top = 1;
  }
  const double span = top - lo;
  // Distances from 2 to 4 give an axis from 1.9 to 4. A lone value 5 has no span and gets 4 to 5;
  // a lone 0 stays at 0, and the next line then lifts top to 1, so that no later division by top -
  // lo meets zero.
  lo = span > 0 ? std::max(0.0, lo - 0.05 * span) : std::max(0.0, lo - 1.0);
  if (top <= lo) top = lo + 1;
  // As many bars as the square root of the count, within 5 to 40: 100 distances give 10 bars, 10
  // give 5 and 10000 give 40.
  const std::size_t bins = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(finite.size())))), 5, 40);
  std::vector<std::size_t> counts(bins, 0);
  for (const double d : finite) {
    const auto b = static_cast<std::size_t>((d - lo) / (top - lo) * static_cast<double>(bins));
    // A distance equal to top computes to index `bins`, one past the end; it belongs to the last
    // bar.
    counts[std::min(b, bins - 1)] += 1;
  }
  // At least 1, because peak is both a divisor and the top of the y axis.
  const std::size_t peak = std::max<std::size_t>(1, *std::max_element(counts.begin(), counts.end()));

  std::string svg;
  openSvg(svg, width, height);
  std::string title = "vintrel -t 0: nearest-neighbour distances of ";
  // Counts the non-finite distances too, so the bars may add up to less than this number.
  title += std::to_string(nnDists.size());
  title += " sampled series";
  text(svg, 10, 28, 18, title);
  const Plot plot{px, py, pw, ph, lo, top, 0, static_cast<double>(peak)};
  axes(svg, plot, "nearest-neighbour distance within the sample", "sampled series per bar");
  const double barWidth = pw / static_cast<double>(bins);
  for (std::size_t b = 0; b < bins; ++b) {
    if (counts[b] == 0) continue;
    const double h = ph * static_cast<double>(counts[b]) / static_cast<double>(peak);
    // The inset of 1 on either side leaves a gap between bars; with at most 40 bars the width
    // stays positive.
    rect(svg, px + barWidth * static_cast<double>(b) + 1, py + ph - h, barWidth - 2, h, "#7fb3d5", "#2471a3");
  }
  if (std::isfinite(threshold)) {
    const double tx = px + pw * (static_cast<double>(threshold) - lo) / (top - lo);
    line(svg, tx, py - 6, tx, py + ph, kDiscordColour, 2, "6,3");
    std::string label = "threshold ";
    label += number(threshold);
    text(svg, tx - 4, py - 10, 13, label, "end", kDiscordColour);
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace vintrel
