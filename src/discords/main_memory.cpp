#include "discords/main_memory.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "discords/memory_scan.h"
#include "store/error.h"
#include "store/progress.h"
#include "store/parallel.h"
#include "store/stopwatch.h"

namespace vintrel {

namespace {
// Comparisons of one block below which it is scanned on one thread.
constexpr std::size_t kMinParallelComparisons = std::size_t{1} << 13;
}  // namespace

MainMemory::MainMemory(const char* folder, double threshold, int numPages, int distType, std::int64_t len,
                       std::int64_t width, std::int64_t maxMemory)
    : folder(folder),
      threshold(threshold),
      numPages(numPages),
      len(len),
      width(width),
      distType(distType),
      maxMemory(maxMemory) {}

void MainMemory::buildMemory() {
  const Stopwatch clock;
  std::cout << "In build memory...." << std::endl;
  GlobalIndex offset = 0;
  PageContainer page;
  ProgressPass progress("Phase 1", folder, numPages);
  for (int k = 0; k < numPages; ++k) {
    progress.page(k);
    std::cout << "---Building MainMemory: page#" << k + 1 << " of " << numPages << std::flush;
    if (numPages > 1) {
      len = -1;
      width = -1;
    }
    try {
      loadPage(page, k);
    } catch (...) {
      std::cout << std::endl;  // end the progress line before the error is shown
      throw;
    }
    std::cout << " .... len=" << len << "; width=" << width << std::endl;
    pageNumber = k;
    progress.show();
    processPage(page, offset);
    *memOut << memSizePerPage.back() << " " << avrComparisonsPerPage.back();
    memOut->endLine();
    offset += static_cast<GlobalIndex>(page.size());
    releasePage(page);
  }
  progress.finish();
  const double seconds = clock.seconds();
  const std::int64_t endSize = memSizePerPage.empty() ? 0 : memSizePerPage.back();
  std::cout << "(BuildMemory)Time spent: " << seconds << std::endl;
  std::cout << "End memmory size = " << endSize << std::endl;
  *logOut << "(BuildMemory)Time spent: " << seconds << "sec.";
  logOut->endLine();
  *logOut << "End memmory size = " << endSize;
  logOut->endLine();
}

void MainMemory::processPage(const PageContainer& page, GlobalIndex offset) {
  const double r2 = threshold * threshold;
  const auto compare = [this](const float* a, const float* b, bool earlyAbandon, double bound) {
    return distance(a, b, earlyAbandon, bound);
  };
  std::int64_t tmp_avr_comparisons = 0;
  // The page is taken in blocks. First, in parallel, every series of a block
  // is compared with the elements alive when the block starts. Then the block
  // is applied series by series in page order, as one series after the other
  // would: a series removes those of its hits still alive, compares itself
  // with the series of the block that joined before it and are still alive,
  // and joins when it removed none. When the previous block had many such
  // joiners alive, the series of the block are instead compared with all the
  // series before them in the block in the parallel step too, and the apply
  // step only reads the results. Either way the memory is that of one series
  // after the other. Removed elements are flagged and taken out in bulk
  // between blocks, so that a removal does not shift the whole memory.
  std::vector<char> dead(elements.size(), 0);
  std::size_t deadCount = 0;
  const std::size_t threads = static_cast<std::size_t>(threadCount());
  const std::size_t blockSize = 8 * threads;
  std::vector<std::vector<std::size_t>> hits(blockSize);
  std::vector<std::vector<std::size_t>> blockHits(blockSize);
  std::vector<std::int64_t> joinedAt(blockSize);
  bool pairsInParallel = false;
  for (std::size_t first = 0; first < page.size(); first += blockSize) {
    const std::size_t last = std::min(page.size(), first + blockSize);
    const std::size_t known = elements.size();
    const std::size_t n = last - first;
    const auto count = static_cast<std::int64_t>(n);
    // A small block is scanned faster by one thread than threads can meet.
    const std::size_t comparisons = known * n + (pairsInParallel ? n * n / 2 : 0);
    const bool manyComparisons = threads > 1 && comparisons >= kMinParallelComparisons;
#pragma omp parallel for schedule(dynamic, 2) if (manyComparisons)
    for (std::int64_t j = 0; j < count; ++j) {
      const auto u = static_cast<std::size_t>(j);
      hits[u].clear();
      blockHits[u].clear();
      collectElementsInRange(page.series(first + u), elements, dead, known, r2, compare, hits[u]);
      if (pairsInParallel) collectEarlierInRange(page, first, first + u, r2, compare, blockHits[u]);
    }
    std::size_t aliveJoinerSteps = 0;  // alive joiners met, summed over the block's series
    for (std::size_t u = 0; u < n; ++u) {
      tmp_avr_comparisons += static_cast<std::int64_t>(elements.size() - deadCount);
      std::size_t dropped = 0;
      for (const std::size_t p : hits[u]) {
        if (dead[p]) continue;
        dead[p] = 1;
        ++dropped;
      }
      if (pairsInParallel) {
        for (const std::size_t k : blockHits[u]) {
          const std::int64_t p = joinedAt[k - first];
          if (p < 0 || dead[static_cast<std::size_t>(p)]) continue;
          dead[static_cast<std::size_t>(p)] = 1;
          ++dropped;
        }
        for (std::size_t p = known; p < elements.size(); ++p) aliveJoinerSteps += dead[p] ? 0 : 1;
      } else {
        const float* series = page.series(first + u);
        for (std::size_t p = known; p < elements.size(); ++p) {
          if (dead[p]) continue;
          ++aliveJoinerSteps;
          if (compare(series, elements.series(p), true, r2) < r2) {
            dead[p] = 1;
            ++dropped;
          }
        }
      }
      deadCount += dropped;
      joinedAt[u] = -1;
      if (dropped == 0) {
        if (elements.empty() && elements.width() != page.width()) elements.reset(page.width());
        joinedAt[u] = static_cast<std::int64_t>(elements.size());
        elements.append(page.series(first + u));
        elementIndices.push_back(offset + static_cast<GlobalIndex>(first + u));
        dead.push_back(0);
        checkMemoryBound();
      }
    }
    // One thread compares with the alive joiners in the apply step; threads
    // share the block's n^2/2 pairs in the parallel step. Take the cheaper
    // for the next block, judged by this one.
    pairsInParallel = threads > 1 && aliveJoinerSteps * threads > n * n / 2;
    if (deadCount * 2 > elements.size()) {
      removeDead(dead);
      deadCount = 0;
    }
  }
  if (deadCount > 0) removeDead(dead);
  const std::int64_t count = static_cast<std::int64_t>(page.size());
  avrComparisonsPerPage.push_back(count == 0 ? 0 : tmp_avr_comparisons / count);
  memSizePerPage.push_back(static_cast<std::int64_t>(elements.size()));
}

std::int64_t MainMemory::candidateBytes() const {
  const std::int64_t perElement = bytesOf(elements.width(), sizeof(float)) + std::int64_t{sizeof(GlobalIndex)};
  return bytesOf(static_cast<std::int64_t>(elements.size()), perElement);
}

void MainMemory::checkMemoryBound() const {
  const std::int64_t held = candidateBytes();
  if (held <= maxMemory) return;
  std::ostringstream r;
  r << threshold;
  std::string message = "the candidate memory holds ";
  message += std::to_string(elements.size());
  message += " series (";
  message += mibText(held);
  message += ") during page ";
  message += std::to_string(pageNumber + 1);
  message += " of ";
  message += std::to_string(numPages);
  message += ", above --max-memory ";
  message += mibText(maxMemory);
  message += ": -r ";
  message += r.str();
  message += " is too small; estimate one with -t 0";
  throw VintrelError(message, kExitFailure);
}

void MainMemory::removeDead(std::vector<char>& dead) {
  std::vector<bool> keep(dead.size());
  std::size_t out = 0;
  for (std::size_t p = 0; p < dead.size(); ++p) {
    keep[p] = !dead[p];
    if (keep[p]) elementIndices[out++] = elementIndices[p];
  }
  elementIndices.resize(out);
  elements.keepOnly(keep);
  dead.assign(out, 0);
}

}  // namespace vintrel
