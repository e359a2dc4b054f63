// How the second pass of -t 1 gets each page's values.
//
// Reading the page whole is the reference. Three shortcuts give the same
// results where they are cheaper: the page the first pass ended with, still
// held, scanned before the others and taken at its turn (held); only the
// series some element may need, by the page's sketch (chosen lines); or the
// values the first pass kept of the page (kept values). SecondPassPolicy
// chooses among them; tests force each and compare it with whole reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cancel.h"
#include "base/types.h"
#include "discords/page_sketches.h"
#include "distance/neighbour_scan.h"
#include "pages/database_width.h"
#include "pages/page_container.h"
#include "pages/page_source.h"

namespace vintrel {

// Which ways the second pass may take. By default each is taken where it is
// cheaper; tests force or bar them.
struct SecondPassPolicy {
  enum class Held { kWhenCheaper, kAlways, kNever };
  // The page sketches: the cheapest way (chosen lines when they are few,
  // else the kept values when there are some, else the whole page); always
  // the chosen lines; always the kept values when there are some, never the
  // chosen lines; or no sketches.
  enum class Sketch { kCheapest, kChosenLines, kKeptValues, kNever };
  Held held = Held::kWhenCheaper;
  Sketch sketch = Sketch::kCheapest;
  // Every page read whole.
  static SecondPassPolicy whole() { return {Held::kNever, Sketch::kNever}; }
};

// A page kept in memory from the end of the first pass for the second: page
// k, its first series' global index and its bytes. Empty when k is -1.
struct HeldPage {
  PageContainer page;
  std::int64_t k = -1;
  GlobalIndex offset = 0;
  std::uint64_t bytes = 0;
  bool held() const { return k >= 0; }
  // Releases the page (releasePage) and empties the hold.
  void release();
};

// The elements of the second pass as they stand before a page: their values,
// global indices (ascending), squared distances to their best neighbours so
// far and those neighbours. Borrowed.
struct PassElements {
  const PageContainer& values;
  const std::vector<GlobalIndex>& indices;
  const std::vector<double>& dists;
  const std::vector<GlobalIndex>& neighbours;
};

class SecondPassPages {
 public:
  // How page k's values were got, for the step that follows (found, means).
  enum class Way { kWhole, kKeptValues, kChosenLines, kHeld };

  // The pages of `source` as `policy` allows, with the sketches the first
  // pass kept (borrowed) and the page it held, which this takes. Its scans
  // throw SearchCancelled once `cancel` is raised.
  SecondPassPages(const SecondPassPolicy& policy, const PageSource& source, const PageSketches& sketches,
                  HeldPage& held, CancelFlag cancel = {});

  // Before the pass: scans the held page for `elements` at removal bound r2
  // when the policy has it first (by default, when scanning it costs less
  // than reading it again) and returns true; its turn then takes that scan's
  // results without reading it. Otherwise releases it and returns false.
  bool scanHeldFirst(const PassElements& elements, double r2);

  // Page k's turn, its first series global index `offset`, for `elements`
  // at removal bound r2: gets what the step needs of the page and returns
  // how. kWhole and kKeptValues leave the page's values in `page` (emptied
  // first): its step scans them (means() gives its segment means when they
  // were kept). kChosenLines and kHeld leave `page` empty and found() holds
  // the step's result for each element. `len` and `width` become the page's
  // shape, `bytes` its bytes and `series` its series; a whole read takes
  // `dbWidth` as PageSource::load does. Throws what reading the page throws.
  Way get(std::int64_t k, GlobalIndex offset, const PassElements& elements, double r2, PageContainer& page,
          std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth, std::uint64_t& bytes, GlobalIndex& series);

  // After get's kChosenLines or kHeld, per element in order: removedAt, the
  // position on the page of the series that removes it (-1: none), and else
  // nearest, its squared distance and neighbour after the page.
  const std::vector<NeighbourQuery>& found() const { return found_; }

  // The segment means page k's sketch holds when it is of `series` series,
  // else null.
  const SegmentColumns* means(std::int64_t k, std::size_t series) const;

 private:
  // The chosen lines of page k, when its sketch and the policy allow and
  // reading them is cheaper: true with found_ set.
  bool chosenLines(std::int64_t k, GlobalIndex offset, const PassElements& elements, double r2, std::uint64_t& bytes);
  // The kept values of page k into `page`, when it has some and the policy
  // allows.
  bool keptValues(std::int64_t k, PageContainer& page, std::uint64_t& bytes);
  // found_ for the held page's turn, from the scan before the pass.
  void heldTurn(const PassElements& elements);
  // What the held page's scan found for the element of global index
  // `index`. REQUIRES: the element was there at the scan.
  const NeighbourQuery& heldFoundOf(GlobalIndex index) const;

  SecondPassPolicy policy_;
  PageSource source_;
  const PageSketches& sketches_;
  HeldPage held_;
  CancelFlag cancel_;
  bool heldFirst_ = false;
  std::size_t heldSize_ = 0;  // the held page's series and width
  std::int64_t heldWidth_ = 0;
  // The held page's scan before the pass: the elements' indices then, and
  // what the scan found for each.
  std::vector<GlobalIndex> heldIndices_;
  std::vector<NeighbourQuery> heldFound_;
  std::vector<NeighbourQuery> found_;
};

}  // namespace vintrel
