// The threaded steps against plain one-after-the-other references: the
// candidate memory at any thread count, and the many-series page scan
// by whole series and by page ranges.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "base/threads.h"
#include "discords/main_memory.h"
#include "discords/page_sketches.h"
#include "distance/neighbour_scan.h"
#include "distance/segment_measure.h"
#include "kernels/kernels.h"
#include "pages/memory_pages.h"
#include "pages/page_container.h"
#include "pages/page_source.h"
#include "support/kernel_sets.h"
#include "support/pages.h"

namespace vintrel {
namespace {

// A page of `count` series of `width` whole numbers 0 .. levels-1: small
// levels give many equal series and equal distances.
PageContainer randomPage(std::mt19937& rng, std::size_t count, std::int64_t width, int levels) {
  std::uniform_int_distribution<int> value(0, levels - 1);
  PageContainer page;
  page.reset(width, count);
  std::vector<float> row(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < count; ++i) {
    for (float& v : row) v = static_cast<float>(value(rng));
    page.append(row.data());
  }
  return page;
}

// A page of `count` random walks of `width` steps of -1, 0 or +1 from 0: at
// a radius of about the walks' spread the memory stays small while series
// keep joining and removing each other, as on real databases, so the series
// in flight on other threads decide many joins and removals.
PageContainer walkPage(std::mt19937& rng, std::size_t count, std::int64_t width) {
  std::uniform_int_distribution<int> step(-1, 1);
  PageContainer page;
  page.reset(width, count);
  std::vector<float> row(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < count; ++i) {
    float level = 0;
    for (float& v : row) v = level += static_cast<float>(step(rng));
    page.append(row.data());
  }
  return page;
}

TEST(ThreadedMemory, MatchesThePlainAlgorithmAtAnyThreadCount) {
  testing::ThreadCountGuard guard;
  std::mt19937 rng(21);
  for (const InstructionSet set : testing::supportedSets()) {
    const KernelScope kernels(set);
    for (const int threads : {1, 2, 3, 8, 16}) {
      for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(::testing::Message() << kernelsOf(set).name << ", " << threads << " threads, trial " << trial);
        setThreadCount(threads);
        // Kinds 0 and 1 remove much; kind 2 keeps a memory of about a thousand
        // elements; kinds 3 and 4 are random walks, of 16 values (segments of
        // one value) and of 40 (segments of two and three).
        const int kind = trial % 5;
        const double r = kind == 4   ? 8.0 + trial / 5
                         : kind == 3 ? 4.0 + trial / 5
                         : kind == 2 ? 1.0 + trial / 5
                                     : 0.8 + kind + trial / 5;
        const int levels = kind == 2 ? 12 : 2 + kind;
        const std::int64_t width = kind == 4 ? 40 : kind == 3 ? 16 : 5;
        MainMemory memory("unused/", r, 1, 0, -1, width);
        testing::ReferenceFirstPass reference;
        GlobalIndex offset = 0;
        for (const std::size_t count : {std::size_t{700}, std::size_t{0}, std::size_t{129}, std::size_t{2000}}) {
          const PageContainer page = kind >= 3 ? walkPage(rng, count, width) : randomPage(rng, count, width, levels);
          memory.processPage(page, offset);
          reference.processPage(page, offset, r);
          offset += static_cast<GlobalIndex>(count);
        }
        ASSERT_EQ(memory.candidateIndices(), reference.indices);
        ASSERT_EQ(memory.figuresPerPage(), reference.figures);
        for (std::size_t p = 0; p < reference.elements.size(); ++p) {
          for (std::size_t j = 0; j < static_cast<std::size_t>(width); ++j) {
            ASSERT_EQ(memory.candidates().series(p)[j], reference.elements[p][j]);
          }
        }
      }
    }
  }
}

// The join callback runs at each join that makes the memory larger than
// ever on the page, in page order, one call at a time, with the memory
// sizes of one thread; what it throws in any chunk (the first, a later one)
// ends joinPage with that exception on the caller.
TEST(ThreadedMemory, JoinCallbackRunsInOrderAndItsExceptionEndsThePage) {
  testing::ThreadCountGuard guard;
  std::mt19937 rng(29);
  constexpr std::int64_t width = 16;
  const PageContainer page = walkPage(rng, 5000, width);
  const PageContainer none;
  const double r2 = 4.0;
  std::vector<std::size_t> plain;
  joinPage(none, {}, page, 0, r2, 1, [&](std::size_t alive) { plain.push_back(alive); });
  ASSERT_GT(plain.size(), 100u);
  for (std::size_t k = 0; k < plain.size(); ++k) ASSERT_EQ(plain[k], k + 1);
  struct Stop {};
  for (const int threads : {1, 3, 8}) {
    for (const std::size_t stopAt : {std::size_t{1}, plain.size() / 2, plain.size()}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, stop at join " << stopAt);
      std::vector<std::size_t> seen;
      std::atomic<int> inside{0};
      bool overlapped = false;
      EXPECT_THROW(joinPage(none, {}, page, 0, r2, threads,
                            [&](std::size_t alive) {
                              if (inside.fetch_add(1) != 0) overlapped = true;
                              seen.push_back(alive);
                              inside.fetch_sub(1);
                              if (seen.size() == stopAt) throw Stop{};
                            }),
                   Stop);
      EXPECT_FALSE(overlapped);
      EXPECT_EQ(seen, std::vector<std::size_t>(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(stopAt)));
    }
  }
}

// A cancel flag raised in the middle of a page ends joinPage with
// SearchCancelled before the page's last join, at every thread count; one
// raised before a page scan of the second pass (whole or by its sketch) ends
// it too.
TEST(ThreadedMemory, ACancelFlagStopsThePageScansWithinThePage) {
  testing::ThreadCountGuard guard;
  std::mt19937 rng(31);
  constexpr std::int64_t width = 16;
  const PageContainer page = walkPage(rng, 20000, width);
  const PageContainer none;
  const double r2 = 4.0;
  std::size_t joins = 0;
  joinPage(none, {}, page, 0, r2, 1, [&](std::size_t) { ++joins; });
  ASSERT_GT(joins, 1000u);
  for (const int threads : {1, 3, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    std::atomic<bool> flag{false};
    std::size_t seen = 0;
    EXPECT_THROW(joinPage(
                     none, {}, page, 0, r2, threads,
                     [&](std::size_t) {
                       if (++seen == 20) flag = true;
                     },
                     nullptr, nullptr, CancelFlag(&flag)),
                 SearchCancelled);
    EXPECT_LT(seen, joins / 2);
  }
  const PageContainer queries = walkPage(rng, 40, width);
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads, second pass");
    setThreadCount(threads);
    std::vector<NeighbourQuery> scan(queries.size());
    for (std::size_t q = 0; q < scan.size(); ++q) scan[q].series = queries.series(q);
    const std::atomic<bool> raised{true};
    EXPECT_THROW(scanQueriesOnPage(scan, page, 0, 0, page.size(), 0.0, nullptr, CancelFlag(&raised)), SearchCancelled);
    const std::atomic<bool> lowered{false};
    scanQueriesOnPage(scan, page, 0, 0, page.size(), 0.0, nullptr, CancelFlag(&lowered));
    for (const NeighbourQuery& q : scan) EXPECT_NE(q.nearest.neighbour, kNoIndex);

    // The page's scan by its sketch, its chosen rows copied out of an array
    // of doubles, looks at it too.
    std::vector<double> values;
    for (std::size_t i = 0; i < page.size(); ++i) values.insert(values.end(), page.series(i), page.series(i) + width);
    MemoryPages memory;
    memory.values = values.data();
    memory.rows = static_cast<std::int64_t>(page.size());
    memory.width = width;
    memory.rowsPerPage = memory.rows;
    const PageSource source(nullptr, nullptr, &memory);
    PageSketch sketch;
    sketch.width = width;
    measurePage(SegmentBound(width), page, 0, page.size(), false, sketch.means);
    const std::vector<double> prune(queries.size(), std::numeric_limits<double>::infinity());
    std::uint64_t bytes = 0;
    std::vector<NeighbourQuery> sketched(queries.size());
    for (std::size_t q = 0; q < sketched.size(); ++q) sketched[q].series = queries.series(q);
    EXPECT_THROW(scanSketchedPage(source, 0, sketch, 0, sketched, prune, 0.0, false, bytes, CancelFlag(&raised)),
                 SearchCancelled);
    ASSERT_TRUE(scanSketchedPage(source, 0, sketch, 0, sketched, prune, 0.0, false, bytes, CancelFlag(&lowered)));
    for (std::size_t q = 0; q < scan.size(); ++q) EXPECT_EQ(sketched[q].nearest.neighbour, scan[q].nearest.neighbour);
  }
}

// Near pairs (a series, then a copy with one value one higher) keep the
// memory at one element or none, and the copies have no later series in
// range: a page of them is decided one series after the other, and a page
// part of far-apart series after them, which all join, on the threads again.
// Both the switch and the switch back must keep the plain algorithm's memory.
TEST(ThreadedMemory, MatchesThePlainAlgorithmWhenTheCheaperWayChanges) {
  testing::ThreadCountGuard guard;
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> value(-40, 40);
  constexpr std::int64_t width = 16;
  const double r = 2.0;
  PageContainer page;
  page.reset(width, 5000);
  std::vector<float> row(static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < 5000; ++i) {
    if (i < 3000 && i % 2 == 1) {
      row[i % width] += 1;  // the near copy of the series before
    } else {
      for (float& v : row) v = static_cast<float>(value(rng));
    }
    page.append(row.data());
  }
  for (const int threads : {2, 3, 8}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    setThreadCount(threads);
    MainMemory memory("unused/", r, 1, 0, -1, width);
    testing::ReferenceFirstPass reference;
    memory.processPage(page, 0);
    reference.processPage(page, 0, r);
    ASSERT_EQ(memory.candidateIndices(), reference.indices);
    ASSERT_EQ(memory.figuresPerPage(), reference.figures);
  }
}

TEST(ThreadedPageScan, MatchesOneScanInPageOrder) {
  testing::ThreadCountGuard guard;
  std::mt19937 rng(22);
  // Whole numbers 0..2 over 6 values (many ties) and walks of 40 values.
  for (const bool walks : {false, true}) {
    const PageContainer page = walks ? walkPage(rng, 1500, 40) : randomPage(rng, 1500, 6, 3);
    const GlobalIndex offset = 1000;
    const PageContainer queries = walks ? walkPage(rng, 40, 40) : randomPage(rng, 40, 6, 3);
    struct Case {
      const char* what;
      double removeBelow;
      double startDist;  // the queries' best before the page
    };
    const std::vector<Case> cases = {
        {"no removal, nothing known", -std::numeric_limits<double>::infinity(),
         std::numeric_limits<double>::infinity()},
        {"no removal, earlier best ties with the page", -std::numeric_limits<double>::infinity(), 1.0},
        {"removal below 2", 2.0, std::numeric_limits<double>::infinity()},
        {"removal below 6, earlier best at 6", 6.0, 6.0},
        {"removal below 60, earlier best at 100", 60.0, 100.0},
    };
    for (const Case& c : cases) {
      // Few queries cut the page into ranges, many take whole series per
      // thread.
      for (const std::size_t count : {std::size_t{1}, std::size_t{5}, std::size_t{20}, std::size_t{40}}) {
        for (const int threads : {1, 2, 8}) {
          SCOPED_TRACE(::testing::Message() << (walks ? "walks, " : "ties, ") << c.what << ", " << count << " queries, "
                                            << threads << " threads");
          setThreadCount(threads);
          std::vector<NeighbourQuery> threaded(count);
          for (std::size_t q = 0; q < count; ++q) {
            threaded[q].series = queries.series(q);
            // Some queries are series of the page itself and never their own
            // neighbour.
            const GlobalIndex self = q % 2 == 0 ? offset + static_cast<GlobalIndex>(q * 37) : kNoIndex;
            if (q % 2 == 0) threaded[q].series = page.series(q * 37);
            threaded[q].nearest = {self, c.startDist, 7};
          }
          std::vector<NeighbourQuery> plain = threaded;
          for (std::size_t q = 0; q < count; ++q) {
            plain[q].removedAt =
                scanForNeighbour(plain[q].series, page, offset, 0, page.size(), c.removeBelow, plain[q].nearest);
          }
          // The ranges tell each other what they found while they run, so
          // which pairs each one compares depends on the threads' timing:
          // several runs, each with the one-scan result.
          const std::vector<NeighbourQuery> start = threaded;
          for (int run = 0; run < 4; ++run) {
            threaded = start;
            scanQueriesOnPage(threaded, page, offset, 0, page.size(), c.removeBelow);
            for (std::size_t q = 0; q < count; ++q) {
              ASSERT_EQ(threaded[q].removedAt, plain[q].removedAt) << "query " << q << ", run " << run;
              if (plain[q].removedAt >= 0) continue;
              ASSERT_EQ(threaded[q].nearest.distance, plain[q].nearest.distance) << "query " << q << ", run " << run;
              ASSERT_EQ(threaded[q].nearest.neighbour, plain[q].nearest.neighbour) << "query " << q << ", run " << run;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vintrel
