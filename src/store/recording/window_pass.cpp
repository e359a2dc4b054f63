/*
 * Turns a recording into pages, one block of windows at a time, and hands each to a callback
 * before the next is made. windowEach only wraps its callback to drop the samples and then runs
 * the sampled loop. One page and one id vector are refilled for each block, so a callback must be
 * done with them when it returns.
 */
#include "recording/window_pass.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace vintrel {

GlobalIndex windowEach(PagePass& pass, const WindowMode& mode, const BlockWork& work, GlobalIndex* skipped) {
  return windowEachSampled(
      pass, mode,
      [&work](const PageContainer& block, std::int64_t k, const PageNumbering& numbering, const BlockSamples&) {
        work(block, k, numbering);
      },
      skipped);
}

GlobalIndex windowEachSampled(PagePass& pass, const WindowMode& mode, const SampledBlockWork& work,
                              GlobalIndex* skipped) {
  RecordingReader reader(mode.place);
  WindowSource source(reader, mode.shape);
  const bool divided = mode.share.divided;
  if (divided) source.onlyWindows(mode.share.first, mode.share.last);
  PassListener* listener = pass.listener();
  if (listener != nullptr) {
    std::uint64_t total = 0;
    for (const std::string& file : reader.files()) {
      struct stat st;
      if (::stat(file.c_str(), &st) == 0 && st.st_size > 0) total += static_cast<std::uint64_t>(st.st_size);
    }
    listener->blocksBegin(total);
  }
  PageContainer block;
  std::vector<GlobalIndex> ids;
  std::uint64_t bytes = 0;
  for (;;) {
    // windowsMade counts from the share's first window, so adding that gives the index in the
    // whole recording: with 100 windows a block, a share starting at 250 begins in block 2.
    const std::int64_t k = source.blockOf(mode.share.first + source.windowsMade());
    if (listener != nullptr) listener->pageBegins(k);
    bool made = false;
    try {
      made = source.next(block, ids);
    } catch (...) {
      if (pass.pageLine && !divided) pass.pageLine(k, false);
      throw;
    }
    if (!made) break;
    if (divided) {
      pass.addBlockPart(k, static_cast<GlobalIndex>(block.size()));
    } else if (pass.pageLine) {
      pass.pageLine(k, true);
    }
    // bytesRead is a running total, so the listener gets the increase since the block before.
    const std::uint64_t now = reader.bytesRead();
    if (listener != nullptr) listener->pageRead(k, now - bytes);
    bytes = now;
    work(block, k, PageNumbering(ids.data(), mode.zone()), source.samples());
  }
  releasePage(block);
  if (skipped != nullptr) *skipped = source.skipped();
  return source.windowsMade();
}

}  // namespace vintrel
