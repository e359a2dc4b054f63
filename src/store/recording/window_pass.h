// Window mode's pass: the blocks of windows of a recording, each as a page,
// in the turns of a PagePass.
#pragma once

#include <cstdint>
#include <functional>

#include "base/types.h"
#include "pages/page_container.h"
#include "pages/page_numbering.h"
#include "pages/page_pass.h"
#include "recording/window_source.h"

namespace vintrel {

// The blocks of windows of `mode`'s recording (window_source.h)
// in turn, each as a page: work(block, k, numbering) for block k, numbered
// by its windows' indices with the mode's exclusion zone. pageLine(k, true)
// comes after block k is made (pageLine(k, false) when making it failed).
// Returns the windows made; `skipped`, when given, gets those that hold a
// missing value. With mode.share divided the pass makes this rank's windows
// only, in parts of the blocks one rank would make (k is the block's number
// there), and calls no pageLine: writeBlockLines (pages/page_ranks.h) writes the lines of all
// ranks' blocks once the pass is over. Throws what reading the recording
// or work throws.
using BlockWork = std::function<void(const PageContainer& block, std::int64_t k, const PageNumbering& numbering)>;
GlobalIndex windowEach(PagePass& pass, const WindowMode& mode, const BlockWork& work, GlobalIndex* skipped = nullptr);

// windowEach whose work also gets the samples behind each block's windows.
using SampledBlockWork = std::function<void(const PageContainer& block, std::int64_t k, const PageNumbering& numbering,
                                            const BlockSamples& samples)>;
GlobalIndex windowEachSampled(PagePass& pass, const WindowMode& mode, const SampledBlockWork& work,
                              GlobalIndex* skipped = nullptr);

}  // namespace vintrel
