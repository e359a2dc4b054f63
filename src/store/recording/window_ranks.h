// The windows of a recording over the ranks of a run: how a run of several
// ranks divides them, beside the single process's window pass.
#pragma once

#include "base/ranks.h"
#include "recording/window_source.h"

namespace vintrel {

// Divides the windows of `mode`'s recording among `ranks` (collective): rank
// 0 counts them (recordingWindows) and broadcasts the count with the marks of
// a text recording (mode.place.marks, so that a rank goes on from the last
// mark before its windows), and rank k takes the contiguous run
// pageShareOf(count, k, ranks) gives, so mode.share is set on every rank.
// With one rank it does nothing. Throws, on rank 0, what reading the
// recording throws.
void divideWindows(WindowMode& mode, Ranks& ranks);

}  // namespace vintrel
