#include "driver/plot_svg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/error.h"
#include "io/report_file.h"

namespace vintrel {

namespace {

constexpr double kFigureWidth = 960;
constexpr double kPanelWidth = 470;
constexpr double kPanelHeight = 200;
constexpr double kHeader = 44;
constexpr const char* kDiscordColour = "#c0392b";
constexpr const char* kNeighbourColour = "#2471a3";
constexpr const char* kContextColour = "#888888";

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

// Smallest and largest finite value of both series; [0, 1] when there is none,
// widened when all are equal.
void valueRange(const std::vector<float>& a, const std::vector<float>& b, double& lo, double& hi) {
  lo = std::numeric_limits<double>::infinity();
  hi = -lo;
  for (const auto* s : {&a, &b}) {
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
  if (hi - lo < 1e-12 * std::max(1.0, std::fabs(hi))) {
    lo -= 1;
    hi += 1;
  }
}

// The series as a polyline in the box (x, y, w, h) over the value range
// [lo, hi]; non-finite values are drawn at the nearer edge.
void polyline(std::string& svg, const std::vector<float>& s, double x, double y, double w, double h, double lo,
              double hi, const char* stroke, const char* dash, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, s.size());
  if (from >= to) return;
  svg += "<polyline fill=\"none\"";
  attr(svg, "stroke", stroke);
  attr(svg, "stroke-width", "1.4");
  if (dash != nullptr) attr(svg, "stroke-dasharray", dash);
  svg += " points=\"";
  const double steps = s.size() > 1 ? static_cast<double>(s.size() - 1) : 1.0;
  for (std::size_t i = from; i < to; ++i) {
    double v = s[i];
    if (std::isnan(v)) v = lo;
    v = std::clamp(v, lo, hi);
    const double px = x + w * static_cast<double>(i) / steps;
    const double py = y + h - h * (v - lo) / (hi - lo);
    if (i > from) svg += " ";
    svg += coord(px);
    svg += ",";
    svg += coord(py);
  }
  svg += "\"/>\n";
}

std::string panelLabel(const DiscordPanel& p) {
  std::string label = "#";
  label += std::to_string(p.rank);
  if (p.contextFirst >= 0) {
    label += "  start ";
    label += std::to_string(p.start);
    label += "  nn start ";
    label += std::to_string(p.nnStart);
  } else {
    label += "  id ";
    label += std::to_string(p.id);
    label += "  nn ";
    label += std::to_string(p.nn);
  }
  label += "  dist ";
  std::ostringstream dist;
  dist << ReportDistance{p.dist};
  label += dist.str();
  return label;
}

void panel(std::string& svg, const DiscordPanel& p, double x, double y) {
  rect(svg, x, y, kPanelWidth, kPanelHeight, "#fbfbfb", "#cccccc");
  text(svg, x + 10, y + 20, 14, panelLabel(p));
  const double px = x + 52;
  const double py = y + 32;
  const double pw = kPanelWidth - 64;
  const double ph = kPanelHeight - 60;
  double lo = 0;
  double hi = 0;
  valueRange(p.series, p.neighbour, lo, hi);
  rect(svg, px, py, pw, ph, "white", "#999999");
  text(svg, px - 4, py + 10, 10, number(hi), "end", "#555555");
  text(svg, px - 4, py + ph, 10, number(lo), "end", "#555555");
  const std::int64_t first = std::max<std::int64_t>(p.contextFirst, 0);
  text(svg, px, py + ph + 12, 10, std::to_string(first), "start", "#555555");
  text(svg, px + pw, py + ph + 12, 10,
       std::to_string(first + (p.series.empty() ? 0 : static_cast<std::int64_t>(p.series.size()) - 1)), "end",
       "#555555");
  const double ly = y + kPanelHeight - 10;
  if (p.contextFirst >= 0) {
    // The recording around the discord, and the discord's window on it.
    polyline(svg, p.series, px, py, pw, ph, lo, hi, kContextColour, nullptr);
    const auto from = static_cast<std::size_t>(p.windowFrom);
    polyline(svg, p.series, px, py, pw, ph, lo, hi, kDiscordColour, nullptr, from,
             from + static_cast<std::size_t>(p.windowLength));
    line(svg, px, ly - 4, px + 22, ly - 4, kDiscordColour, 2);
    text(svg, px + 28, ly, 11, "discord at sample " + std::to_string(p.start));
    line(svg, px + 200, ly - 4, px + 222, ly - 4, kContextColour, 2);
    text(svg, px + 228, ly, 11, "the recording around it");
    return;
  }
  polyline(svg, p.neighbour, px, py, pw, ph, lo, hi, kNeighbourColour, "5,3");
  polyline(svg, p.series, px, py, pw, ph, lo, hi, kDiscordColour, nullptr);
  line(svg, px, ly - 4, px + 22, ly - 4, kDiscordColour, 2);
  text(svg, px + 28, ly, 11, "discord " + std::to_string(p.id));
  if (p.nn != kNoIndex) {
    line(svg, px + 170, ly - 4, px + 192, ly - 4, kNeighbourColour, 2, "5,3");
    text(svg, px + 198, ly, 11, "neighbour " + std::to_string(p.nn));
  } else {
    text(svg, px + 170, ly, 11, "no other series");
  }
}

}  // namespace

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

std::string discordsSvg(const std::vector<DiscordPanel>& panels, double range) {
  const std::size_t rows = (panels.size() + 1) / 2;
  const double height = kHeader + static_cast<double>(std::max<std::size_t>(rows, 1)) * (kPanelHeight + 10) + 10;
  std::string svg;
  openSvg(svg, kFigureWidth, height);
  std::string title = "vintrel -t 1: top discords at range r = ";
  title += number(range);
  text(svg, 10, 28, 18, title);
  if (panels.empty()) {
    text(svg, kFigureWidth / 2, kHeader + kPanelHeight / 2, 16, "no discords at this range", "middle", "#555555");
  }
  for (std::size_t i = 0; i < panels.size(); ++i) {
    const double x = 7 + static_cast<double>(i % 2) * (kPanelWidth + 6);
    const double y = kHeader + static_cast<double>(i / 2) * (kPanelHeight + 10);
    panel(svg, panels[i], x, y);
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
  lo = span > 0 ? std::max(0.0, lo - 0.05 * span) : std::max(0.0, lo - 1.0);
  if (top <= lo) top = lo + 1;
  const std::size_t bins = std::clamp<std::size_t>(
      static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(finite.size())))), 5, 40);
  std::vector<std::size_t> counts(bins, 0);
  for (const double d : finite) {
    const auto b = static_cast<std::size_t>((d - lo) / (top - lo) * static_cast<double>(bins));
    counts[std::min(b, bins - 1)] += 1;
  }
  const std::size_t peak = std::max<std::size_t>(1, *std::max_element(counts.begin(), counts.end()));

  std::string svg;
  openSvg(svg, width, height);
  std::string title = "vintrel -t 0: nearest-neighbour distances of ";
  title += std::to_string(nnDists.size());
  title += " sampled series";
  text(svg, 10, 28, 18, title);
  rect(svg, px, py, pw, ph, "white", "#999999");
  const double barWidth = pw / static_cast<double>(bins);
  for (std::size_t b = 0; b < bins; ++b) {
    if (counts[b] == 0) continue;
    const double h = ph * static_cast<double>(counts[b]) / static_cast<double>(peak);
    rect(svg, px + barWidth * static_cast<double>(b) + 1, py + ph - h, barWidth - 2, h, "#7fb3d5", "#2471a3");
  }
  text(svg, px - 6, py + 10, 11, std::to_string(peak), "end", "#555555");
  text(svg, px - 6, py + ph, 11, "0", "end", "#555555");
  text(svg, px, py + ph + 16, 11, number(lo), "start", "#555555");
  text(svg, px + pw / 2, py + ph + 16, 11, number((lo + top) / 2), "middle", "#555555");
  text(svg, px + pw, py + ph + 16, 11, number(top), "end", "#555555");
  text(svg, px + pw / 2, py + ph + 40, 13, "nearest-neighbour distance within the sample", "middle");
  text(svg, px, py - 10, 13, "sampled series per bar");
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
