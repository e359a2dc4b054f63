// DiscordDetector: black-box runs of -t 1 (console sequence, the four report
// files, agreement with a brute-force nearest-neighbour computation, the
// failures) and the second pass's per-page figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/memory_bound.h"
#include "base/threads.h"
#include "base/types.h"
#include "discords/discord_detector.h"
#include "io/run_reports.h"
#include "kernels/kernels.h"
#include "pages/memory_pages.h"
#include "support/blackbox.h"
#include "support/pages.h"
#include "support/text_console.h"

namespace vintrel {
namespace {

using testing::maskTimes;
using testing::RunResult;
using testing::runVintrel;
using testing::splitLines;
using testing::TempFolder;

using testing::Series;
using testing::writePages;
using Pages = std::vector<std::vector<Series>>;

RunResult runDiscords(const TempFolder& db, const std::string& r, std::size_t pages, const std::string& d = "0") {
  return runVintrel({"-t", "1", "-f", db.prefix(), "-r", r, "-p", std::to_string(pages), "-d", d}, db);
}

std::string masked(const std::string& text) { return maskTimes(text, testing::timeLabels()); }

std::vector<std::string> consoleBlock(int rank, GlobalIndex id, const std::string& dist, GlobalIndex nn) {
  return {"------------Discord# " + std::to_string(rank) + "----------", "Id:" + std::to_string(id), "NNdist=" + dist,
          "NNbr = " + std::to_string(nn), "-------------------------------------"};
}

// Pages of 3 and 2 series: (0,0) (1,0) (10,10) | (0,1) (20,0), at r = 1.5.
const Pages kSmall = {{{0, 0}, {1, 0}, {10, 10}}, {{0, 1}, {20, 0}}};

TEST(DiscordRun, ConsoleSequenceAndReportFiles) {
  TempFolder db;
  writePages(db, kSmall);
  const RunResult r = runDiscords(db, "1.5", 2, "3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> expected = {
      "Threshold = 1.5",
      "In build memory....",
      "---Building MainMemory: page#1 of 2 .... len=3; width=2",
      "---Building MainMemory: page#2 of 2 .... len=2; width=2",
      "(BuildMemory)Time spent: <t>",
      "End memmory size = 3",
      "(Phase2) Finding the discords..............",
      "---(Phase2) Checking page#1 of 2",
      "---(Phase2) Checking page#2 of 2",
      "End memmory size = 2",
      "There are less elements in memory than required discords! Available memory elements 2",
      "(Phase2) Time to find discords: <t>sec.",
  };
  for (const auto& line : consoleBlock(0, 4, "14.1421", 2)) expected.push_back(line);
  for (const auto& line : consoleBlock(1, 2, "13.4536", 1)) expected.push_back(line);
  EXPECT_EQ(splitLines(masked(r.out)), expected);

  EXPECT_EQ(masked(db.read("Output_discorddetector.txt")),
            "(BuildMemory)Time spent: <t>sec.\nEnd memmory size = 3\nEnd memmory size = 2\n"
            "(Phase2) Time to find discords: <t>sec.\n");
  // Phase 1: page 0 keeps (10,10) after (1,0) removed (0,0), 1 comparison over
  // 3 series; page 1 adds both, 1 + 2 comparisons over 2. Phase 2: (0,1) is
  // removed by the first series of page 0 at step 2 of its walk: 2 / 3.
  EXPECT_EQ(db.read("Output_memory.txt"), "1 0\n3 1\n2 0\n2 0\n");
  EXPECT_EQ(db.read("Output_discordinds_dists.txt"), "4\t14.1421\t2\n2\t13.4536\t1\n");
  EXPECT_EQ(db.read("Output_discords.txt"), "20 0 \n10 10 \n");
}

TEST(DiscordRun, PhaseTwoFigureCountsStepsOfTheRemovingWalk) {
  // At r = 1, 0.9 removes 0 and 100.9 removes 100 in the first pass, so 1.8
  // and 101.8 join later although each has a neighbour within range on page 0.
  TempFolder db;
  db.write("TS0.txt", "0\n0.9\n100\n100.9\n500\n");
  db.write("TS1.txt", "1.8\n700\n101.8\n");
  const RunResult r = runDiscords(db, "1", 2);
  ASSERT_EQ(r.status, 0) << r.err;
  // First pass: 0+1+0+1+0 comparisons over 5 series, then 1+2+3 over 3.
  // Second pass, memory 500 1.8 700 101.8: series 0.9 removes 1.8 at step 2 of
  // its walk, series 100.9 removes 101.8 at step 3 (memory 500 700 101.8):
  // (2 + 3) / 5.
  EXPECT_EQ(db.read("Output_memory.txt"), "1 0\n4 2\n2 1\n2 0\n");
  // 500 and 700 are each other's neighbour at the same distance.
  EXPECT_EQ(db.read("Output_discordinds_dists.txt"), "4\t200\t6\n6\t200\t4\n");
}

// Nearest neighbour of every series by brute force, and the expected reports.
struct Expected {
  std::string indsDists;
  std::string discords;
  std::size_t survivors = 0;
};

Expected bruteForce(const Pages& pages, double r) {
  std::vector<Series> all;
  for (const auto& p : pages) all.insert(all.end(), p.begin(), p.end());
  struct Row {
    GlobalIndex id;
    double d2;
    GlobalIndex nn;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Row row{static_cast<GlobalIndex>(i), std::numeric_limits<double>::infinity(), kNoIndex};
    for (std::size_t j = 0; j < all.size(); ++j) {
      if (j == i) continue;
      const double d2 =
          squaredDistance(all[i].data(), all[j].data(), static_cast<std::int64_t>(all[i].size()), false, 0.0);
      if (d2 < row.d2) {
        row.d2 = d2;
        row.nn = static_cast<GlobalIndex>(j);
      }
    }
    if (!(row.d2 < r * r)) rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.d2 > b.d2; });
  Expected e;
  std::ostringstream inds, values;
  for (const auto& row : rows) {
    inds << row.id << "\t" << static_cast<float>(std::sqrt(row.d2)) << "\t" << row.nn << "\n";
    for (float v : all[static_cast<std::size_t>(row.id)]) values << v << " ";
    values << "\n";
  }
  e.indsDists = inds.str();
  e.discords = values.str();
  e.survivors = rows.size();
  return e;
}

Pages randomPages(std::mt19937& rng, std::size_t numPages, int maxLen, std::size_t width, int range, float scale) {
  std::uniform_int_distribution<int> len(0, maxLen);
  std::uniform_int_distribution<int> value(-range, range);
  Pages pages(numPages);
  for (auto& page : pages) {
    page.resize(static_cast<std::size_t>(len(rng)));
    for (auto& s : page) {
      s.resize(width);
      for (auto& v : s) v = static_cast<float>(value(rng)) * scale;
    }
  }
  return pages;
}

TEST(DiscordRun, DiscordsEqualBruteForceNearestNeighbours) {
  struct Case {
    unsigned seed;
    std::size_t pages;
    int maxLen;
    std::size_t width;
    int range;  // values are integers in [-range, range] times scale
    float scale;
    const char* r;
  };
  const std::vector<Case> cases = {
      {1, 1, 30, 3, 3, 1.0f, "1.5"},                                     // small range: many ties and duplicates
      {2, 3, 20, 4, 4, 0.25f, "1"},        {3, 4, 15, 2, 5, 1.0f, "0"},  // -r 0: every series is a discord
      {4, 2, 25, 5, 2, 0.5f, "2"},         {5, 5, 8, 3, 10, 1.0f, "4.5"},
      {6, 3, 20, 3, 5, 1.0f, "1000"},       // above every distance: no survivor
      {7, 2, 20, 6, 9, 10000.0f, "30000"},  // squared distances far above 10^7
      {8, 6, 4, 2, 6, 1.0f, "3"},           // pages of up to four series, some empty
  };
  for (const auto& c : cases) {
    std::mt19937 rng(c.seed);
    const Pages pages = randomPages(rng, c.pages, c.maxLen, c.width, c.range, c.scale);
    TempFolder db;
    writePages(db, pages);
    const RunResult r = runDiscords(db, c.r, c.pages);
    ASSERT_EQ(r.status, 0) << "seed " << c.seed << ": " << r.err;
    const Expected e = bruteForce(pages, std::atof(c.r));
    EXPECT_EQ(db.read("Output_discordinds_dists.txt"), e.indsDists) << "seed " << c.seed;
    EXPECT_EQ(db.read("Output_discords.txt"), e.discords) << "seed " << c.seed;
    const auto memLog = splitLines(db.read("Output_memory.txt"));
    ASSERT_EQ(memLog.size(), 2 * c.pages) << "seed " << c.seed;
    EXPECT_EQ(memLog.back().substr(0, memLog.back().find(' ')), std::to_string(e.survivors)) << "seed " << c.seed;
    const auto runLog = splitLines(db.read("Output_discorddetector.txt"));
    ASSERT_EQ(runLog.size(), 4u);
    EXPECT_EQ(runLog[2], "End memmory size = " + std::to_string(e.survivors)) << "seed " << c.seed;
    std::size_t total = 0;
    for (const auto& p : pages) total += p.size();
    if (std::string(c.r) == "0") {
      EXPECT_EQ(e.survivors, total) << "seed " << c.seed;
    }
    if (std::string(c.r) == "1000") {
      EXPECT_EQ(e.survivors, 0u) << "seed " << c.seed;
    }
  }
}

TEST(DiscordRun, TiesGoToTheSmallerGlobalIndex) {
  // Series 1 lies at distance 2 from both 0 and 2: its neighbour is 0. Series
  // 0 and 2 have the same distance to 1; 3 and 4 are an identical far pair.
  TempFolder db;
  writePages(db, {{{0}, {2}}, {{4}, {10}, {10}}});
  const RunResult r = runDiscords(db, "0", 2);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(db.read("Output_discordinds_dists.txt"),
            "0\t2\t1\n1\t2\t0\n2\t2\t1\n"
            "3\t0\t4\n4\t0\t3\n");
}

// Where a database's pages are: text pages, .npy pages, or an array of
// float32 or float64 rows in memory.
enum class Source { kText, kNpy, kFloats, kDoubles };
const char* sourceName(Source source) {
  switch (source) {
    case Source::kText:
      return "text pages";
    case Source::kNpy:
      return ".npy pages";
    case Source::kFloats:
      return "float32 array";
    case Source::kDoubles:
      return "float64 array";
  }
  return "";
}

// `pages` as a database of `source` in `db`. An array's pages are blocks of
// equal rows: the series of `pages` in order, about as many pages.
class Database {
 public:
  Database(const TempFolder& db, const Pages& pages, Source source) : source_(source) {
    numPages_ = static_cast<int>(pages.size());
    if (source == Source::kText) writePages(db, pages);
    if (source == Source::kText || source == Source::kNpy) {
      for (std::size_t k = 0; source == Source::kNpy && k < pages.size(); ++k) {
        std::size_t width = 1;
        for (const auto& page : pages) width = page.empty() ? width : page[0].size();
        db.write("TS" + std::to_string(k) + ".npy", testing::npyPage(pages[k], width));
      }
      return;
    }
    for (const auto& page : pages) {
      for (const Series& series : page) {
        memory_.width = static_cast<std::int64_t>(series.size());
        for (const float v : series) {
          floats_.push_back(v);
          doubles_.push_back(v);
        }
        ++memory_.rows;
      }
    }
    memory_.floats = source == Source::kFloats;
    memory_.values = memory_.floats ? static_cast<const void*>(floats_.data()) : doubles_.data();
    memory_.rowsPerPage = std::max<std::int64_t>(1, (memory_.rows + numPages_ - 1) / numPages_);
    numPages_ = static_cast<int>(memory_.pageCount());
  }
  int numPages() const { return numPages_; }
  const MemoryPages* memory() const {
    return source_ == Source::kFloats || source_ == Source::kDoubles ? &memory_ : nullptr;
  }

 private:
  Source source_;
  int numPages_;
  MemoryPages memory_;
  std::vector<float> floats_;
  std::vector<double> doubles_;
};

// The console and the four reports of findDiscords run in this process.
std::string detectorRun(const TempFolder& db, double r, int pages, SecondPassPolicy::Held heldFirst,
                        SecondPassPolicy::Sketch chosen = SecondPassPolicy::Sketch::kNever,
                        const MemoryPages* memory = nullptr) {
  const std::string folder = db.prefix();
  testing::TextConsole console;
  {
    RunReports reports(console, folder, {kDiscordRunLog, kMemoryLog, kDiscordValues, kDiscordIndices});
    DiscordConfig config;
    config.folder = folder.c_str();
    config.threshold = r;
    config.numPages = pages;
    config.secondPass = {heldFirst, chosen};
    config.memory = memory;
    DiscordDetector detector(config, reports);
    detector.findDiscords();
    commitReports();
  }
  std::string all = masked(console.str());
  for (const char* name :
       {"Output_discorddetector.txt", "Output_memory.txt", "Output_discordinds_dists.txt", "Output_discords.txt"}) {
    all += std::string("== ") + name + "\n" + masked(db.read(name));
  }
  return all;
}

TEST(DiscordRun, StartingWithTheHeldLastPageChangesNothing) {
  // The second pass may scan the last page, still in memory from the first
  // pass, before the others: the figures, ties and console lines must be
  // those of the pass in page order.
  using Held = SecondPassPolicy::Held;
  struct Case {
    unsigned seed;
    std::size_t pages;
    int maxLen;
    int range;
    double r;
  };
  const std::vector<Case> cases = {
      {11, 2, 40, 2, 1.0},  // few values: ties everywhere, across pages too
      {12, 3, 25, 3, 1.5}, {13, 4, 10, 5, 2.0},   {14, 2, 30, 1, 0.5},
      {15, 5, 6, 4, 0.0},  {16, 3, 20, 4, 100.0},  // nothing survives
  };
  for (const auto& c : cases) {
    std::mt19937 rng(c.seed);
    Pages pages = randomPages(rng, c.pages, c.maxLen, 2, c.range, 1.0f);
    if (c.seed == 13) pages.back().clear();  // an empty last page
    const Expected e = bruteForce(pages, c.r);
    for (const Source source : {Source::kText, Source::kNpy, Source::kFloats, Source::kDoubles}) {
      SCOPED_TRACE(sourceName(source));
      TempFolder db;
      const Database data(db, pages, source);
      const std::string inOrder = detectorRun(db, c.r, data.numPages(), Held::kNever, {}, data.memory());
      EXPECT_EQ(detectorRun(db, c.r, data.numPages(), Held::kAlways, {}, data.memory()), inOrder) << "seed " << c.seed;
      EXPECT_EQ(db.read("Output_discordinds_dists.txt"), e.indsDists) << "seed " << c.seed;
    }
  }
  // Series 1 lies at distance 2 from series 0 and from series 2, on the last
  // page: its neighbour is 0, also when the last page is scanned first.
  TempFolder db;
  writePages(db, {{{0}, {2}}, {{4}, {10}, {10}}});
  const std::string inOrder = detectorRun(db, 0.0, 2, Held::kNever);
  EXPECT_EQ(detectorRun(db, 0.0, 2, Held::kAlways), inOrder);
  EXPECT_EQ(db.read("Output_discordinds_dists.txt"), "0\t2\t1\n1\t2\t0\n2\t2\t1\n3\t0\t4\n4\t0\t3\n");
  EXPECT_NE(inOrder.find("---(Phase2) Checking page#1 of 2\n---(Phase2) Checking page#2 of 2\n"), std::string::npos);
}

// Pages of random walks of `width` values, of minLen to maxLen series each.
Pages walkPages(std::mt19937& rng, std::size_t numPages, int minLen, int maxLen, std::size_t width) {
  std::uniform_int_distribution<int> len(minLen, maxLen);
  std::normal_distribution<float> step(0.0f, 1.0f);
  Pages pages(numPages);
  for (auto& page : pages) {
    page.resize(static_cast<std::size_t>(len(rng)));
    for (auto& s : page) {
      s.resize(width);
      float v = 0;
      for (float& x : s) x = v += std::round(step(rng) * 8) / 8;  // short decimals, exact in text
    }
  }
  return pages;
}

TEST(DiscordRun, ReadingOnlyTheNeededLinesOrTheKeptValuesChangesNothing) {
  // The second pass may read, of a page the first pass sketched, only the
  // series some element may need, or take the values the first pass kept:
  // every console line, figure, tie and report must be those of the pass
  // that reads every page whole, on text and .npy pages and on arrays, at
  // any thread count, whether the held last page comes first or not.
  using Held = SecondPassPolicy::Held;
  using Chosen = SecondPassPolicy::Sketch;
  struct Case {
    unsigned seed;
    std::size_t pages;
    int maxLen;
    std::size_t width;  // 0: random walks of 24 values, else integers in [-3, 3]
    double r;
    bool sameSizes = false;  // every page of maxLen series
  };
  const std::vector<Case> cases = {
      {21, 3, 40, 2, 1.0},                              // ties everywhere
      {22, 4, 25, 3, 1.5},        {23, 5, 12, 2, 0.0},  // every series a discord
      {24, 3, 300, 0, 6.0},                             // many lines on a page, few needed
      {25, 4, 200, 0, 6.0},                             // many removed in the second pass
      {26, 3, 30, 2, 100.0},                            // nothing survives
      {27, 4, 150, 0, 5.0, true},
  };
  const std::vector<std::pair<Held, Chosen>> ways = {
      {Held::kNever, Chosen::kChosenLines},    {Held::kAlways, Chosen::kChosenLines},
      {Held::kNever, Chosen::kKeptValues},     {Held::kAlways, Chosen::kKeptValues},
      {Held::kWhenCheaper, Chosen::kCheapest},
  };
  for (const auto& c : cases) {
    std::mt19937 rng(c.seed);
    Pages pages = c.width == 0 ? walkPages(rng, c.pages, c.sameSizes ? c.maxLen : c.maxLen / 2, c.maxLen, 24)
                               : randomPages(rng, c.pages, c.maxLen, c.width, 3, 1.0f);
    if (c.seed == 22) pages[1].clear();  // an empty page between others
    const Expected e = bruteForce(pages, c.r);
    for (const Source source : {Source::kText, Source::kNpy, Source::kFloats, Source::kDoubles}) {
      SCOPED_TRACE(sourceName(source));
      TempFolder db;
      const Database data(db, pages, source);
      const int numPages = data.numPages();
      const std::string whole = detectorRun(db, c.r, numPages, Held::kNever, Chosen::kNever, data.memory());
      // The thread counts on text pages; the other sources share their scans.
      for (const int threads : source == Source::kText ? std::vector<int>{1, 3, 0} : std::vector<int>{0}) {
        const ThreadCountScope scope(threads);
        for (const auto& [held, chosen] : ways) {
          EXPECT_EQ(detectorRun(db, c.r, numPages, held, chosen, data.memory()), whole)
              << "seed " << c.seed << ", " << threads << " threads, held " << static_cast<int>(held) << ", chosen "
              << static_cast<int>(chosen);
        }
      }
      EXPECT_EQ(db.read("Output_discordinds_dists.txt"), e.indsDists) << "seed " << c.seed;
    }
  }
}

TEST(DiscordRun, APageRewrittenBetweenThePassesIsReadWhole) {
  // A chosen line found elsewhere than the first pass found it: the page is
  // read whole, which tells what changed, or finds the same series.
  using Chosen = SecondPassPolicy::Sketch;
  struct Case {
    const char* what;
    std::string page1;
    std::string error;  // the whole read's error, the folder left out; empty: the run ends as on the unchanged page
  };
  const std::string page1 = "7 8\n\n9 10\n11 12\n";
  const std::vector<Case> cases = {
      {"a blank line moved", "7 8\n9 10\n\n11 12\n", ""},
      {"two lines joined", "7 8 \n9 10 11 12\n", "TS1.txt:2: 4 values on a series line, expected 2 as on TS1.txt:1"},
      {"fewer series", "78 9\n\n10 11112\n\n",
       "TS1.txt: changed during the run (3 series of 2 values in the first pass, now 2 of 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder db;
    db.write("TS0.txt", "1 2\n3 4\n5 6\n");
    db.write("TS1.txt", page1);
    const std::string unchanged = detectorRun(db, 2.0, 2, SecondPassPolicy::Held::kNever, Chosen::kNever);
    const std::string folder = db.prefix();
    testing::TextConsole console;
    std::string error;
    {
      RunReports reports(console, folder, {kDiscordRunLog, kMemoryLog, kDiscordValues, kDiscordIndices});
      DiscordConfig config;
      config.folder = folder.c_str();
      config.threshold = 2.0;
      config.numPages = 2;
      config.secondPass = {SecondPassPolicy::Held::kNever, Chosen::kChosenLines};
      DiscordDetector detector(config, reports);
      detector.initMemory();
      const auto path = db.path() / "TS1.txt";
      const auto time = std::filesystem::last_write_time(path);
      db.write("TS1.txt", c.page1);
      std::filesystem::last_write_time(path, time);
      try {
        detector.refineMemory();
      } catch (const VintrelError& e) {
        error = e.what();
      }
    }
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      db.write("TS1.txt", page1);
      EXPECT_EQ(detectorRun(db, 2.0, 2, SecondPassPolicy::Held::kNever, Chosen::kChosenLines), unchanged);
    } else {
      std::string expected = c.error;
      for (std::size_t at = 0; (at = expected.find("TS1.txt", at)) != std::string::npos; at += folder.size() + 7)
        expected.insert(at, folder);
      EXPECT_EQ(error, expected);
    }
  }
}

TEST(DiscordRun, TenBlocksOnTheConsoleAndEveryDiscordInTheFiles) {
  for (int n : {10, 11}) {
    TempFolder db;
    std::vector<Series> page;
    for (int i = 0; i < n; ++i) page.push_back({static_cast<float>(i * i)});  // distances grow with i
    writePages(db, {page});
    const RunResult r = runDiscords(db, "0", 1);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.outLines();
    const auto blocks = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.starts_with("------------Discord# "); });
    EXPECT_EQ(blocks, 10) << n << " discords";
    EXPECT_EQ(lines.back(), "-------------------------------------");
    EXPECT_EQ(lines[lines.size() - 5], "------------Discord# 9----------");
    EXPECT_EQ(splitLines(db.read("Output_discordinds_dists.txt")).size(), static_cast<std::size_t>(n));
    // Rank 0 is the last series, the farthest from its neighbour.
    EXPECT_EQ(splitLines(db.read("Output_discordinds_dists.txt"))[0],
              std::to_string(n - 1) + "\t" + std::to_string(2 * n - 3) + "\t" + std::to_string(n - 2));
  }
}

TEST(DiscordRun, ThousandsOfDiscordsAreWrittenInRankOrder) {
  // Every series is a discord at -r 0, all at the same distance from their
  // neighbours, so the ranks follow the global indices; more discords than
  // the lines made at once.
  constexpr int kSeries = 9000;
  std::vector<Series> page;
  std::ostringstream indsDists;
  std::ostringstream values;
  for (int i = 0; i < kSeries; ++i) {
    page.push_back({static_cast<float>(i) * 0.75f, -static_cast<float>(i)});
    indsDists << i << "\t" << 1.25f << "\t" << (i == 0 ? 1 : i - 1) << "\n";
    values << page.back()[0] << " " << page.back()[1] << " \n";
  }
  TempFolder db;
  writePages(db, {page});
  const RunResult r = runDiscords(db, "0", 1);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(db.read("Output_discordinds_dists.txt"), indsDists.str());
  EXPECT_EQ(db.read("Output_discords.txt"), values.str());
}

TEST(DiscordRun, WarningOnlyWhenFewerSurviveThanAskedFor) {
  // At r = 1.5 series 2 and 4 survive (see kSmall).
  struct Case {
    const char* d;
    bool warned;
  };
  const std::vector<Case> cases = {{"0", false}, {"2", false}, {"+2", false}, {"3", true}, {"2147483647", true}};
  const std::string warning = "There are less elements in memory than required discords! Available memory elements 2";
  for (const auto& c : cases) {
    TempFolder db;
    writePages(db, kSmall);
    const RunResult r = runDiscords(db, "1.5", 2, c.d);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.outLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), c.warned ? 1 : 0) << "-d " << c.d;
    EXPECT_EQ(db.read("Output_discordinds_dists.txt"), "4\t14.1421\t2\n2\t13.4536\t1\n") << "-d " << c.d;
  }
}

TEST(DiscordRun, NoSurvivorLeavesBothDiscordFilesEmpty) {
  TempFolder db;
  writePages(db, kSmall);
  const RunResult r = runDiscords(db, "100", 2, "1");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = splitLines(masked(r.out));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 3, lines.end()),
      (std::vector<std::string>{"End memmory size = 0",
                                "There are less elements in memory than required discords! Available memory elements 0",
                                "(Phase2) Time to find discords: <t>sec."}));
  EXPECT_EQ(db.read("Output_discords.txt"), "");
  EXPECT_EQ(db.read("Output_discordinds_dists.txt"), "");
  EXPECT_EQ(splitLines(db.read("Output_discorddetector.txt"))[2], "End memmory size = 0");
}

TEST(DiscordRun, SingleSeriesHasNoNeighbour) {
  TempFolder db;
  db.write("TS0.txt", "0.123456789 2 3\n");
  const RunResult r = runDiscords(db, "1", 1);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = r.outLines();
  EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), consoleBlock(0, 0, "inf", -1));
  EXPECT_EQ(db.read("Output_discordinds_dists.txt"), "0\tinf\t-1\n");
  EXPECT_EQ(db.read("Output_discords.txt"), "0.123457 2 3 \n");
}

TEST(DiscordRun, EmptyPage) {
  TempFolder db;
  db.write("TS0.txt", "1 1\n5 5\n");
  db.write("TS1.txt", "\n  \n");
  const RunResult r = runDiscords(db, "1", 2);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = r.outLines();
  EXPECT_EQ(lines[3], "---Building MainMemory: page#2 of 2 .... len=0; width=2");
  EXPECT_EQ(db.read("Output_memory.txt"), "2 0\n2 0\n2 0\n2 0\n");
  EXPECT_EQ(db.read("Output_discordinds_dists.txt"), "0\t5.65685\t1\n1\t5.65685\t0\n");
}

TEST(DiscordRun, ReportFileThatCannotBeCreatedStopsBeforeTheFirstPass) {
  TempFolder db;
  writePages(db, kSmall);
  std::filesystem::create_directory(db.path() / "Output_discords.txt");
  const RunResult r = runDiscords(db, "1.5", 2);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Threshold = 1.5\n");
  EXPECT_EQ(r.err, "vintrel: cannot create report file \"" + db.prefix() + "Output_discords.txt\": Is a directory\n");
}

TEST(DiscordRun, BadPageEndsTheProgressLineAndFails) {
  TempFolder db;
  writePages(db, {kSmall[0]});
  db.write("TS1.txt", "0 x\n");
  const RunResult r = runDiscords(db, "1.5", 2);
  EXPECT_EQ(r.status, 1);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.outLines().back(), "---Building MainMemory: page#2 of 2");
  EXPECT_EQ(r.err, "vintrel: " + db.prefix() + "TS1.txt:1: bad value \"x\": not a decimal number\n");
}

TEST(DiscordRun, MissingPageFailsBeforeTheFirstPass) {
  TempFolder db;
  writePages(db, {kSmall[0]});
  const RunResult r = runDiscords(db, "1.5", 2);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vintrel: cannot open page file \"" + db.prefix() + "TS1.txt\": No such file or directory\n");
  EXPECT_EQ(r.files.size(), 1u) << "a report file was created before the missing page was found";
}

// The figure as the step counter of the page's walks gives it.
std::int64_t walkFigure(const std::vector<std::int64_t>& removedBy, std::size_t seriesCount) {
  if (seriesCount == 0) return 0;
  std::vector<std::int64_t> memory = removedBy;  // per element, its remover
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < seriesCount; ++i) {
    std::int64_t step = 0;
    for (std::size_t s = 0; s < memory.size(); ++s, ++step) {
      if (memory[s] == static_cast<std::int64_t>(i)) {
        sum += step + 1;
        memory.erase(memory.begin() + static_cast<std::ptrdiff_t>(s));
        --s;
      }
    }
  }
  return sum / static_cast<std::int64_t>(seriesCount);
}

TEST(RemovalStepFigure, HandMadeWalks) {
  // Elements e0..e3, three series. Series 0 removes e1 at step 2; series 1
  // walks e0 e2 e3 and removes e0 at step 1 and e3 at step 3: 6 / 3.
  EXPECT_EQ(removalStepFigure({1, 0, -1, 1}, 3), 2);
  EXPECT_EQ(removalStepFigure({-1, -1}, 4), 0);
  EXPECT_EQ(removalStepFigure({}, 0), 0);
  // One series removing the last of five elements: step 5, over 2 series.
  EXPECT_EQ(removalStepFigure({-1, -1, -1, -1, 0}, 2), 2);
}

TEST(RemovalStepFigure, AgreesWithTheStepCounter) {
  std::mt19937 rng(11);
  // Few series (many elements removed by the same one) and page-sized counts
  // (removers far apart, their ranks unlike their positions).
  for (int trial = 0; trial < 220; ++trial) {
    const std::size_t series = trial < 200 ? 1 + rng() % 12 : 50000 + rng() % 50000;
    std::vector<std::int64_t> removedBy(rng() % 60);
    for (auto& r : removedBy) r = static_cast<std::int64_t>(rng() % (series + 2)) - 2;  // some survive
    for (auto& r : removedBy) r = r < 0 ? -1 : r;
    ASSERT_EQ(removalStepFigure(removedBy, series), walkFigure(removedBy, series)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace vintrel
