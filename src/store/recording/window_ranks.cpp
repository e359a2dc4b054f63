/*
 * Counts the windows on rank 0 alone, then broadcasts count and marks as one message, from which
 * each rank, rank 0 included, computes its own share.
 */
#include "recording/window_ranks.h"

#include <memory>
#include <string>
#include <vector>

#include "base/wire.h"

namespace vintrel {

void divideWindows(WindowMode& mode, Ranks& ranks) {
  if (ranks.size() == 1) return;
  std::vector<RecordingMark> marks;
  GlobalIndex total = 0;
  if (ranks.rank() == 0) total = recordingWindows(mode, &marks);
  WireWriter out;
  out.put(total);
  out.putVector(marks);
  std::string bytes = out.take();
  ranks.broadcast(bytes);
  WireReader in(bytes);
  total = in.get<GlobalIndex>();
  mode.place.marks = std::make_shared<const std::vector<RecordingMark>>(in.getVector<RecordingMark>());
  const PageShare share = pageShareOf(total, ranks.rank(), ranks.size());
  mode.share.divided = true;
  mode.share.first = share.first;
  // The last rank gets no upper bound, so it also reads trailing samples too few to fill a window.
  mode.share.last = ranks.rank() + 1 == ranks.size() ? kNoIndex : share.last;
  mode.share.total = total;
}

}  // namespace vintrel
