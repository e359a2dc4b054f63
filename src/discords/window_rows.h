// Window mode's second pass by rows: the candidates that follow each other
// in the recording get their distances to a whole block by the covariance
// updated along the diagonals (kernels/running_rows.h), O(S) a pair, and
// only the pairs whose running value the error bound cannot place above the
// candidate's best are left to the direct kernel; the other candidates are
// scanned pair by pair (scanQueriesOnPage). Either way each candidate ends
// as scanForNeighbour leaves it, so the reports are those of the pair scan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cancel.h"
#include "base/types.h"
#include "kernels/segment_bound.h"
#include "pages/page_container.h"
#include "pages/page_numbering.h"
#include "recording/recording_spans.h"
#include "recording/window_source.h"

namespace vintrel {

class WindowRows {
 public:
  // Which candidates go by rows: those of runs long enough for rows to cost
  // less than the pair scan, by what the blocks before measured; every run
  // of two or more; or none (the last two for the tests).
  enum Choice { kWhenCheaper, kAlways, kNever };

  // At the start of a second pass over `mode`'s recording: finds the runs of
  // candidates (`elements`, window indices `ids`, ascending) that follow each
  // other. The samples behind them are read, in one reading through of the
  // recording, by the first refineBlock that takes rows.
  WindowRows(const WindowMode& mode, const PageContainer& elements, const std::vector<GlobalIndex>& ids,
             Choice choice = kWhenCheaper);

  // Whether any candidate goes by rows.
  bool any() const { return !runs_.empty(); }

  // The second-pass step of one block (numbered by `numbering`, made from
  // `samples`) for the candidates as they are now (a subset of those given
  // to the constructor, in the same order): removedBy[p], nnDists[p] and
  // nnIndices[p] become what refineElements gives for every p. Throws what
  // reading the recording throws, and SearchCancelled once `cancel` is
  // raised (looked at every stretch of a block), the candidates then left
  // unspecified.
  void refineBlock(const PageContainer& block, const PageNumbering& numbering, const BlockSamples& samples,
                   const PageContainer& elements, const std::vector<GlobalIndex>& ids, double r2,
                   std::vector<double>& nnDists, std::vector<GlobalIndex>& nnIndices,
                   std::vector<std::int64_t>& removedBy, CancelFlag cancel = {});

  // Steps after which a row is started again by direct dot products, which
  // keeps the running value's error bound small.
  static constexpr std::size_t kRestartSteps = 128;
  // The stretches of a block that a chunk of rows takes at a time, growing
  // from the first to the largest.
  static constexpr std::size_t kFirstStretch = 256;
  static constexpr std::size_t kStretch = 4096;
  // Pairs a pair scan must have met for its pass fraction to count.
  static constexpr std::uint64_t kMeasuredPairs = 100000;

 private:
  struct Run {
    GlobalIndex first = 0;      // its first window
    GlobalIndex count = 0;      // windows
    std::size_t samplesAt = 0;  // where its samples begin in samples_
  };
  WindowMode mode_;
  Choice choice_;
  std::vector<Run> runs_;          // ascending by first
  std::vector<SampleSpan> spans_;  // the runs' samples in the recording
  std::vector<double> samples_;    // and those samples, one run after the other, once read
  // What rows save against pairs, in ns a pair, for a chunk of
  // `candidates` (not above 0: rows cost more).
  double rowsSaving(std::size_t candidates) const;
  // The fraction of pairs the segment bound left to the direct kernel in
  // the last pair scan that met enough of them; before any, one at which
  // only long chunks go by rows.
  double passFraction_ = 0.05;
  SegmentColumns scratch_;  // the pair scans' segment means, kept from block to block
};

}  // namespace vintrel
