#include "discords/main_memory.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "discords/page_join_pass.h"
#include "store/page_pass.h"
#include "base/error.h"
#include "base/threads.h"
#include "base/stopwatch.h"

namespace vintrel {

MainMemory::MainMemory(const char* folder, double threshold, int numPages, int distType, std::int64_t len,
                       std::int64_t width, std::int64_t maxMemory, std::ostream& console)
    : folder(folder),
      threshold(threshold),
      numPages(numPages),
      len(len),
      width(width),
      distType(distType),
      maxMemory(maxMemory),
      console(console) {}

void MainMemory::buildMemory() {
  const Stopwatch clock;
  console << "In build memory...." << std::endl;
  PagePass pass("Phase 1", folder, numPages, listener);
  pass.pageLine = [this](std::int64_t k, bool read) {
    console << "---Building MainMemory: page#" << k + 1 << " of " << numPages;
    if (read) console << " .... len=" << len << "; width=" << width;
    console << std::endl;
  };
  pass.loadEach(len, width, dbWidth, ShapeReset::kBeforeEachLoad,
                [this](const PageContainer& page, std::int64_t k, GlobalIndex offset) {
                  pageNumber = k;
                  processPage(page, offset);
                  *memOut << memSizePerPage.back() << " " << avrComparisonsPerPage.back();
                  memOut->endLine();
                });
  pass.end();
  const double seconds = clock.seconds();
  const std::int64_t endSize = memSizePerPage.empty() ? 0 : memSizePerPage.back();
  console << "(BuildMemory)Time spent: " << seconds << std::endl;
  console << "End memmory size = " << endSize << std::endl;
  *logOut << "(BuildMemory)Time spent: " << seconds << "sec.";
  logOut->endLine();
  *logOut << "End memmory size = " << endSize;
  logOut->endLine();
}

void MainMemory::processPage(const PageContainer& page, GlobalIndex offset) {
  const std::int64_t pageWidth = page.width();
  const PageJoinResult r =
      joinPage(elements, page, distType, threshold * threshold, threadCount(),
               [this, pageWidth](std::size_t alive) { checkMemoryBound(alive, pageWidth); });
  std::size_t out = 0;
  for (std::size_t p = 0; p < elementIndices.size(); ++p) {
    if (r.keepElement[p]) elementIndices[out++] = elementIndices[p];
  }
  elementIndices.resize(out);
  elements.keepOnly(r.keepElement);
  if (elements.empty() && !r.joined.empty() && elements.width() != pageWidth) elements.reset(pageWidth, r.joined.size());
  for (const std::size_t k : r.joined) {
    elements.append(page.series(k));
    elementIndices.push_back(offset + static_cast<GlobalIndex>(k));
  }
  const std::int64_t count = static_cast<std::int64_t>(page.size());
  avrComparisonsPerPage.push_back(count == 0 ? 0 : r.aliveSum / count);
  memSizePerPage.push_back(static_cast<std::int64_t>(elements.size()));
}

std::int64_t MainMemory::candidateBytes(std::size_t count, std::int64_t width) {
  const std::int64_t perElement = bytesOf(width, sizeof(float)) + std::int64_t{sizeof(GlobalIndex)};
  return bytesOf(static_cast<std::int64_t>(count), perElement);
}

void MainMemory::checkMemoryBound(std::size_t count, std::int64_t width) const {
  const std::int64_t held = candidateBytes(count, width);
  if (held <= maxMemory) return;
  std::ostringstream r;
  r << threshold;
  std::string message = "the candidate memory holds ";
  message += std::to_string(count);
  message += " series (";
  message += mibText(held);
  message += ") during page ";
  message += std::to_string(pageNumber + 1);
  message += " of ";
  message += std::to_string(numPages);
  throwAboveMemoryBound(message, maxMemory, "-r " + r.str() + " is too small; estimate one with -t 0");
}

}  // namespace vintrel
