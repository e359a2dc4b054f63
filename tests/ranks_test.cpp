// The pieces of a run over ranks that need no MPI: page shares, the
// neighbour rule of the reduction, messages between ranks and the database
// width the ranks agree on.
#include "base/ranks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/wire.h"
#include "pages/page_ranks.h"
#include "support/blackbox.h"

namespace vintrel {
namespace {

// Rank r owns the pages from firsts[r] up to, but not including, firsts[r + 1], so neighbouring
// shares meet without a gap or an overlap and the last one ends at the page count.
TEST(PageShare, ContiguousRunsInRankOrderTheFirstRanksOneMore) {
  struct Case {
    std::int64_t pages;
    int ranks;
    std::vector<std::int64_t> firsts;  // first page of each rank, then the page count
  };
  // For 7 pages over 3 ranks, 7 / 3 is 2 with 1 left over: rank 0 takes 3 pages and the others 2,
  // which gives the bounds 0, 3, 5, 7. With more ranks than pages the late ranks get an empty
  // share placed at the page count, as rank 4 of 5 with 4 to 4.
  const std::vector<Case> cases = {
      {4, 1, {0, 4}},
      {4, 2, {0, 2, 4}},
      {4, 3, {0, 2, 3, 4}},
      {4, 5, {0, 1, 2, 3, 4, 4}},
      {1, 3, {0, 1, 1, 1}},
      {0, 2, {0, 0, 0}},
      {120, 8, {0, 15, 30, 45, 60, 75, 90, 105, 120}},
      {7, 3, {0, 3, 5, 7}},
  };
  for (const Case& c : cases) {
    for (int r = 0; r < c.ranks; ++r) {
      const PageShare share = pageShareOf(c.pages, r, c.ranks);
      EXPECT_EQ(share.first, c.firsts[static_cast<std::size_t>(r)]) << c.pages << " pages, rank " << r;
      EXPECT_EQ(share.last, c.firsts[static_cast<std::size_t>(r) + 1]) << c.pages << " pages, rank " << r;
      EXPECT_EQ(share.empty(), share.first == share.last);
    }
  }
}

TEST(LowerNeighbour, SmallerDistanceThenSmallerIndexThenAFoundOne) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double dist;
    GlobalIndex index;
    double otherDist;
    GlobalIndex otherIndex;
    double wantDist;
    GlobalIndex wantIndex;
  };
  // Apart from the last row these come in pairs with the two sides swapped, so the result may not
  // depend on which side is merged into the other. At the equal distance 4, index 2 beats 7; at
  // equal infinity, the found index 3 beats kNoIndex. The last row shows that distance decides
  // first: minus infinity without an index still beats 0 with index 4.
  const std::vector<Case> cases = {
      {4, 7, 3, 9, 3, 9},
      {3, 9, 4, 7, 3, 9},
      {4, 7, 4, 2, 4, 2},
      {4, 2, 4, 7, 4, 2},
      {inf, kNoIndex, 5, 1, 5, 1},
      {5, 1, inf, kNoIndex, 5, 1},
      {inf, kNoIndex, inf, 3, inf, 3},
      {inf, 3, inf, kNoIndex, inf, 3},
      {-inf, kNoIndex, 0, 4, -inf, kNoIndex},
  };
  for (const Case& c : cases) {
    // lowerNeighbour writes its result into its first two arguments, so it works on copies and the
    // row stays intact for the failure message.
    double d = c.dist;
    GlobalIndex i = c.index;
    lowerNeighbour(d, i, c.otherDist, c.otherIndex);
    EXPECT_EQ(d, c.wantDist) << c.dist << " " << c.index << " by " << c.otherDist << " " << c.otherIndex;
    EXPECT_EQ(i, c.wantIndex) << c.dist << " " << c.index << " by " << c.otherDist << " " << c.otherIndex;
  }
}

TEST(OneProcessRanks, EveryCollectiveGivesItsInput) {
  Ranks& ranks = oneProcessRanks();
  EXPECT_EQ(ranks.rank(), 0);
  EXPECT_EQ(ranks.size(), 1);
  EXPECT_EQ(ranks.allGather("abc"), std::vector<std::string>{"abc"});
  EXPECT_EQ(allGatherValue(ranks, -5), std::vector<std::int64_t>{-5});
  // This is 2^64 - 1, the largest unsigned 64-bit value; a detour through a signed or floating
  // type would not keep it.
  EXPECT_EQ(broadcastValue(ranks, 18446744073709551615u), 18446744073709551615u);
  std::vector<double> dists = {1.5, 2};
  std::vector<GlobalIndex> indices = {3, kNoIndex};
  // The vectors are changed in place. With a single rank there is nothing to merge, so even the
  // entry without a neighbour keeps its kNoIndex.
  ranks.minNeighbours(dists, indices);
  EXPECT_EQ(dists, (std::vector<double>{1.5, 2}));
  EXPECT_EQ(indices, (std::vector<GlobalIndex>{3, kNoIndex}));
}

TEST(Wire, ValuesArraysAndTextsReadBackInOrder) {
  WireWriter out;
  out.put(std::int64_t{-42});
  out.putVector(std::vector<float>{1.5f, -0.25f});
  // The length is given because a string built from the literal alone would end at the zero byte
  // and hold just "a".
  out.putString(std::string("a\0b", 3));
  out.putVector(std::vector<GlobalIndex>{});
  out.put(2.5);
  const std::string bytes = out.take();
  WireReader in(bytes);
  EXPECT_EQ(in.get<std::int64_t>(), -42);
  EXPECT_EQ(in.getVector<float>(), (std::vector<float>{1.5f, -0.25f}));
  EXPECT_EQ(in.getString(), std::string("a\0b", 3));
  EXPECT_TRUE(in.getVector<GlobalIndex>().empty());
  EXPECT_EQ(in.get<double>(), 2.5);
  try {
    // The five reads above used up the whole message, so one more byte is already too many.
    in.get<char>();
    FAIL() << "read past the end";
  } catch (const VintrelError& e) {
    EXPECT_STREQ(e.what(), "a message between ranks ended early");
  }
}

DatabaseWidth widthOf(std::int64_t width, const std::string& file, std::int64_t line) {
  DatabaseWidth w;
  w.width = width;
  w.file = file;
  w.line = line;
  return w;
}

TEST(AgreedWidth, FirstKnownWidthAndTheFirstRankThatDiffers) {
  const DatabaseWidth none;
  const DatabaseWidth a = widthOf(4, "db/TS1.txt", 3);
  EXPECT_EQ(agreedWidth({none, none}).width, -1);
  // The file and line come from the first rank that knows a width, here TS1, though a later rank
  // agrees on 4 from TS2.
  const DatabaseWidth agreed = agreedWidth({none, a, widthOf(4, "db/TS2.txt", 1), none});
  EXPECT_EQ(agreed.width, 4);
  EXPECT_EQ(agreed.file, "db/TS1.txt");
  EXPECT_EQ(agreed.line, 3);
  try {
    // An unknown width is no disagreement, so rank 1 is passed over. Ranks 2 and 3 both differ
    // from rank 0, and the error names rank 2, the earlier one.
    agreedWidth({a, none, widthOf(3, "db/TS5.txt", 2), widthOf(5, "db/TS7.txt", 1)});
    FAIL() << "widths differ";
  } catch (const EveryRankError& e) {
    EXPECT_STREQ(e.what(), "db/TS5.txt:2: 3 values on a series line, expected 4 as on db/TS1.txt:3");
    EXPECT_EQ(e.status(), kExitFailure);
  }
}

TEST(PeekDatabaseWidth, FirstSeriesLineOfTheEarlierPages) {
  testing::TempFolder db;
  db.write("TS0.txt", "\n \t\n");
  // A first series line beyond the first piece read.
  db.write("TS1.txt", std::string(70000, '\n') + "1 2 3\r\n4 5\n");
  db.write("TS2.txt", "7 8\n");
  const std::string folder = db.prefix();
  // The second argument is the page the search stops before: 0 looks at no page, and 1 looks at
  // TS0 alone, which holds just blank lines.
  EXPECT_EQ(peekDatabaseWidth(folder.c_str(), 0).width, -1);
  EXPECT_EQ(peekDatabaseWidth(folder.c_str(), 1).width, -1);
  const DatabaseWidth w = peekDatabaseWidth(folder.c_str(), 3);
  EXPECT_EQ(w.width, 3);
  EXPECT_EQ(w.file, folder + "TS1.txt");
  EXPECT_EQ(w.line, 70001);
  // A page that cannot be read leaves the width unknown: its owner reports it.
  const std::string missing = folder + "gone/";
  EXPECT_EQ(peekDatabaseWidth(missing.c_str(), 2).width, -1);
}

TEST(CheckOnEveryRank, MarksTheErrorsOfItsCheck) {
  try {
    // The check throws a plain VintrelError and the handler below takes an EveryRankError, so the
    // test passes only if the type is changed on the way while the text stays.
    checkOnEveryRank([] { throw VintrelError("gathered too much", kExitFailure); });
    FAIL();
  } catch (const EveryRankError& e) {
    EXPECT_STREQ(e.what(), "gathered too much");
  }
  EXPECT_NO_THROW(checkOnEveryRank([] {}));
}

}  // namespace
}  // namespace vintrel
