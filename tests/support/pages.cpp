/*
 * Builds test input as text, .npy bytes or loaded pages, and holds a plain first pass to compare
 * results with. Text and .npy pages are made in memory, and writePages stores text pages in a
 * folder. The first pass carries its elements from one processPage call to the next, so the order
 * of pages matters.
 */
#include "support/pages.h"

#include <cmath>
#include <sstream>

#include "kernels/kernels.h"

namespace vintrel::testing {

std::string pageText(const std::vector<Series>& series) {
  std::ostringstream out;
  for (const auto& s : series) {
    for (std::size_t j = 0; j < s.size(); ++j) out << (j ? " " : "") << s[j];
    out << '\n';
  }
  return out.str();
}

void writePages(const TempFolder& db, const std::vector<std::vector<Series>>& pages) {
  for (std::size_t k = 0; k < pages.size(); ++k) db.write("TS" + std::to_string(k) + ".txt", pageText(pages[k]));
}

std::string npyBytes(const std::string& dict, const std::string& data, int version) {
  std::string header = dict;
  // The bytes before the dict: six of magic, two of version, then a length of two bytes in version
  // 1 and four later. A 60-character dict in version 1 is padded to 117, so that with the line end
  // the data starts at byte 128.
  const std::size_t prefix = version == 1 ? 10 : 12;
  while ((prefix + header.size() + 1) % 64 != 0) header += ' ';
  header += '\n';
  std::string out = "\x93NUMPY";
  out += static_cast<char>(version);
  out += '\0';
  const std::size_t n = header.size();
  // The length goes low byte first; later versions get two zero high bytes, so the header must
  // stay below 65536 bytes.
  out += static_cast<char>(n & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  if (version != 1) out += std::string(2, '\0');
  return out + header + data;
}

std::string npyPage(const std::vector<Series>& series, std::size_t width, bool float64) {
  std::string data;
  for (const Series& s : series) {
    for (const float v : s) {
      if (float64) {
        const double d = v;
        data.append(reinterpret_cast<const char*>(&d), sizeof d);
      } else {
        data.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
  }
  const std::string dict = std::string("{'descr': '") + (float64 ? "<f8" : "<f4") +
                           "', 'fortran_order': False, 'shape': (" + std::to_string(series.size()) + ", " +
                           std::to_string(width) + "), }";
  return npyBytes(dict, data);
}

Series walkSeries(std::mt19937& gen, std::int64_t n, bool zNormalise) {
  std::normal_distribution<double> step(0.0, 1.0);
  std::vector<double> walk(static_cast<std::size_t>(n));
  double value = step(gen) * 20;
  for (double& w : walk) w = value += step(gen);
  double mean = 0, squares = 0;
  for (const double w : walk) mean += w;
  // The divisor 1 keeps an empty walk from dividing by zero.
  mean /= static_cast<double>(n > 0 ? n : 1);
  for (const double w : walk) squares += (w - mean) * (w - mean);
  // A single value has deviation 0 and so stays at its level even with zNormalise.
  const double sd = std::sqrt(squares / static_cast<double>(n > 0 ? n : 1));
  Series s(walk.size());
  for (std::size_t k = 0; k < s.size(); ++k)
    s[k] = static_cast<float>(zNormalise && sd > 0 ? (walk[k] - mean) / sd : walk[k]);
  return s;
}

PageContainer pageOf(const std::vector<Series>& rows) {
  PageContainer page;
  page.reset(rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size()));
  for (const auto& r : rows) page.append(r.data());
  return page;
}

void ReferenceFirstPass::processPage(const PageContainer& page, GlobalIndex offset, double r) {
  std::int64_t comparisons = 0;
  for (std::size_t i = 0; i < page.size(); ++i) {
    // Counted before removals shrink the memory, since the scan below visits every element held
    // now.
    comparisons += static_cast<std::int64_t>(elements.size());
    bool removed = false;
    for (std::size_t s = 0; s < elements.size();) {
      // Strictly below: with r = 2, a squared distance of 3 removes the element and 4 keeps it.
      if (squaredDistance(page.series(i), elements[s].data(), page.width(), false, 0.0) < r * r) {
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(s));
        indices.erase(indices.begin() + static_cast<std::ptrdiff_t>(s));
        removed = true;
      } else {
        ++s;
      }
    }
    // A series that removed an element is not stored itself.
    if (!removed) {
      elements.emplace_back(page.series(i), page.series(i) + page.width());
      indices.push_back(offset + static_cast<GlobalIndex>(i));
    }
  }
  // Rounded down: three series far apart, starting from an empty memory, make 0 + 1 + 2
  // comparisons, a figure of 1.
  figures.push_back(page.size() == 0 ? 0 : comparisons / static_cast<std::int64_t>(page.size()));
}

const std::vector<std::string>& timeLabels() {
  static const std::vector<std::string> labels = {
      "(BuildMemory)Time spent: ", "(Phase2) Time to find discords: ", "Time to build sample: ",
      "Time to compute threshold = ", "Time to compute NNDists = "};
  return labels;
}

}  // namespace vintrel::testing
