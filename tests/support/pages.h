// Helpers that several tests share: the thread-count guard, page texts and
// page files, in-memory pages, the plain first pass and the time labels.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/threads.h"
#include "base/types.h"
#include "pages/page_container.h"
#include "support/blackbox.h"

namespace vintrel::testing {

// Restores the default thread count when a test ends.
class ThreadCountGuard {
 private:
  ThreadCountScope scope_{0};
};

using Series = std::vector<float>;

// Page text of `series`, one line each, values separated by blanks.
std::string pageText(const std::vector<Series>& series);

// Writes page k of `pages` as "TS<k>.txt" into `db`.
void writePages(const TempFolder& db, const std::vector<std::vector<Series>>& pages);

// An .npy file of the header dict `dict` and the raw bytes `data`, its header
// padded as numpy pads it; `version` 1 to 3.
std::string npyBytes(const std::string& dict, const std::string& data, int version = 1);

// The .npy page of `series` (all of `width` values): float32, or float64 with
// `float64`.
std::string npyPage(const std::vector<Series>& series, std::size_t width, bool float64 = false);

// A random walk of n values, z-normalised or from a random level.
Series walkSeries(std::mt19937& gen, std::int64_t n, bool zNormalise);

// A loaded page holding `rows` (all of one width).
PageContainer pageOf(const std::vector<Series>& rows);

// The memory of the plain first pass: each series is compared with every
// element in turn, a removal shifts the rest at once.
struct ReferenceFirstPass {
  std::vector<Series> elements;
  std::vector<GlobalIndex> indices;
  std::vector<std::int64_t> figures;  // comparisons per series of each page

  void processPage(const PageContainer& page, GlobalIndex offset, double r);
};

// The labels of every elapsed time that the runs print or write, for maskTimes.
const std::vector<std::string>& timeLabels();

}  // namespace vintrel::testing
