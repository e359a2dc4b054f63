// The library's searches driven directly: in-memory sources, options and
// results, the listener and cancelling, against a brute force.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "api/vintrel.h"
#include "support/blackbox.h"
#include "support/pages.h"
#include "support/window_reference.h"

namespace vintrel {
namespace {

// `rows` random walks of `width` values; series 7 is a spike far from all,
// and series 11 and 12 are the same series (distance 0 to each other).
std::vector<double> walks(std::int64_t rows, std::int64_t width, unsigned seed) {
  std::vector<double> x;
  for (std::int64_t r = 0; r < rows; ++r) {
    // Row r is seeded with seed + r, so the rows differ from each other while the same arguments
    // give the same array again.
    const std::vector<double> w = testing::randomWalk(static_cast<std::size_t>(width), seed + static_cast<unsigned>(r));
    x.insert(x.end(), w.begin(), w.end());
  }
  // At width 24 this raises x[180], the middle value of series 7. The row checks here and below
  // keep small arrays, such as the one of a single series, from being written past their end.
  if (rows > 7) x[7 * width + width / 2] += 40;
  if (rows > 12) std::copy_n(x.begin() + 11 * width, width, x.begin() + 12 * width);
  return x;
}

// Each of `rows` series' nearest neighbour by brute force over all pairs of
// their float values, ties to the smaller index.
std::vector<testing::ReferenceNeighbour> bruteNeighbours(const std::vector<float>& x, std::int64_t rows,
                                                         std::int64_t width) {
  std::vector<testing::ReferenceNeighbour> nn(static_cast<std::size_t>(rows));
  for (std::int64_t a = 0; a < rows; ++a) {
    // A lone series has no partner, so best stays infinite and its distance comes out as infinity,
    // which expectNear knows how to compare.
    long double best = std::numeric_limits<long double>::infinity();
    nn[a].id = a;
    for (std::int64_t b = 0; b < rows; ++b) {
      if (a == b) continue;
      long double sq = 0;
      for (std::int64_t j = 0; j < width; ++j) {
        // Widening one operand first makes the subtraction itself run in long double, so the
        // reference adds hardly any rounding of its own to the float values.
        const long double d = static_cast<long double>(x[a * width + j]) - x[b * width + j];
        sq += d * d;
      }
      // The strict comparison keeps the first partner found, and b ascends, so among equal
      // distances the smallest index wins.
      if (sq < best) {
        best = sq;
        nn[a].nn = b;
      }
    }
    nn[a].dist = static_cast<double>(std::sqrt(best));
  }
  return nn;
}

// The top k of them: largest nearest-neighbour distance first, ties to the
// smaller index.
std::vector<testing::ReferenceNeighbour> bruteTop(const std::vector<float>& x, std::int64_t rows, std::int64_t width,
                                                  std::int64_t k) {
  // The recording test passes its window step and exclusion zone in the places of the two 1s;
  // plain series do not overlap, so 1 and 1 fit them.
  return testing::referenceDiscords(bruteNeighbours(x, rows, width), 1, 1, -1, k);
}

void expectNear(double got, double want) {
  // The difference of two infinities is NaN, which is within no tolerance, so an infinite distance
  // is checked on its own.
  if (std::isinf(want)) {
    EXPECT_TRUE(std::isinf(got));
  } else {
    // The relative part covers float rounding of large distances and the absolute part those near
    // 0: a wanted 10 allows 2.1e-4, a wanted 0 still allows 1e-5.
    EXPECT_NEAR(got, want, 2e-5 * want + 1e-5);
  }
}

// Keeps what the run tells.
class Recorder : public Listener {
 public:
  void consoleLine(const std::string& line) override { lines.push_back(line); }
  void notice(const std::string& line) override { notices.push_back(line); }
  void passBegins(const std::string& phase, std::int64_t, std::uint64_t totalBytes) override {
    phases.push_back(phase);
    bytes.push_back(totalBytes);
    // Counts passes begun and not yet ended, so 0 after a run shows that each pass was closed,
    // even when the run was cancelled.
    ++open;
  }
  void pageBegins(std::int64_t) override {
    // The count runs on over all passes of a run and is 1 at the first page, so a cancelAtPage of
    // 0 or -1 never matches.
    if (++pages == cancelAtPage && cancel != nullptr) cancel->store(true);
  }
  void pageRead(std::int64_t, std::uint64_t) override {
    ++reads;
    // The flag is set from within the callback, after the read has been counted, so any further
    // read would show up as a higher count.
    if (reads == cancelAtRead && cancel != nullptr) cancel->store(true);
  }
  void passEnds() override { --open; }
  std::vector<std::string> lines, notices, phases;
  std::vector<std::uint64_t> bytes;
  int open = 0;
  int pages = 0;
  int cancelAtPage = -1;
  int reads = 0;
  int cancelAtRead = -1;  // the read after which the flag is set
  // Borrowed from the test, which must keep the flag alive for the whole run; null leaves the run
  // uncancelled.
  std::atomic<bool>* cancel = nullptr;
};

// The files of the working folder, for runs that must write none.
class InEmptyFolder {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  InEmptyFolder() : at_(std::filesystem::temp_directory_path() / ("vintrel-api-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(at_);
    // The earlier folder has to be noted before the change, as the destructor returns to it. The
    // working folder belongs to the whole process, so only one such object should live at a time.
    earlier_ = std::filesystem::current_path();
    std::filesystem::current_path(at_);
  }
  ~InEmptyFolder() {
    // Leaves the folder before deleting it, so that the tests that follow do not run in a working
    // folder that no longer exists.
    std::filesystem::current_path(earlier_);
    std::filesystem::remove_all(at_);
  }
  bool empty() const { return std::filesystem::is_empty(at_); }

 private:
  std::filesystem::path at_, earlier_;
};

TEST(Api, TopKOfASeriesArrayIsTheBruteForce) {
  struct Case {
    const char* name;
    std::int64_t rows, width, k;
    bool floats;
    int threads;
    std::optional<double> range;  // the first round's
    std::int64_t maxMemory;
    std::int64_t rowsPerPage = 0;
  };
  // The cases vary value type, thread count, first range, memory bound and page size around the
  // same check. In the one with pages of 37 series, 300 series make eight full pages and a ninth
  // of 4. The bound of 40000 bytes lies between the 28800 bytes of the 300 x 24 values as floats
  // and their 57600 bytes as doubles.
  const std::vector<Case> cases = {
      {"top 1, doubles", 300, 24, 1, false, 0, {}, 0},
      {"top 5, floats, one thread", 300, 24, 5, true, 1, {}, 0},
      {"top 20 from a range far too large", 300, 24, 20, false, 3, 1e6, 0},
      {"top 20 from range 0 within a small bound", 300, 24, 20, false, 0, 0.0, 40000},
      {"every series, the same ones at 0", 40, 16, 40, true, 0, {}, 0},
      {"more than there are", 25, 8, 30, false, 2, {}, 0},
      {"one series", 1, 8, 3, false, 0, {}, 0},
      {"pages of 37 series, the last one short", 300, 24, 7, true, 0, {}, 0, 37},
      {"pages of one series, several rounds", 60, 12, 6, false, 0, 1e6, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> x = walks(c.rows, c.width, 3);
    // The reference works on the values rounded to float even when the source holds doubles, since
    // the results are compared with float values below.
    const std::vector<float> f(x.begin(), x.end());
    const auto want = bruteTop(f, c.rows, c.width, c.k);
    Source source = c.floats ? seriesArray(f.data(), c.rows, c.width) : seriesArray(x.data(), c.rows, c.width);
    source.rowsPerPage = c.rowsPerPage;
    TopOptions options;
    options.k = c.k;
    options.range = c.range;
    options.seed = 9;
    RunContext context;
    context.threads = c.threads;
    context.maxMemory = c.maxMemory;
    Recorder recorder;
    context.listener = &recorder;
    DiscordResult got;
    {
      // The scope makes the run happen inside the empty folder and checks it for files before the
      // destructor removes it.
      const InEmptyFolder folder;
      got = findTopDiscords(source, options, context);
      EXPECT_TRUE(folder.empty());
    }
    // Fatal on a mismatch, because the loop below indexes the result by the length of the
    // reference.
    ASSERT_EQ(got.discords.size(), want.size());
    ASSERT_EQ(got.width, c.width);
    for (std::size_t r = 0; r < want.size(); ++r) {
      const Discord& d = got.discords[r];
      // Indices are compared exactly, so the search must break ties as the reference does: series
      // 11 and 12, both at distance 0, have to come out with 11 first.
      EXPECT_EQ(d.index, want[r].id) << "rank " << r;
      EXPECT_EQ(d.neighbour, want[r].nn) << "rank " << r;
      expectNear(d.distance, want[r].dist);
      EXPECT_EQ(d.start, kNone);
      for (std::int64_t j = 0; j < c.width; ++j) {
        // The result holds the values of its discords row after row in rank order, so row r must
        // equal the row of the source that d.index names.
        ASSERT_EQ(got.values[r * c.width + j], f[d.index * c.width + j]) << "rank " << r;
      }
    }
    // The run log's last line is the last round's second-pass time.
    ASSERT_FALSE(got.runLog.empty());
    EXPECT_TRUE(got.runLog.back().starts_with("(Phase2) Time to find discords: ")) << got.runLog.back();
    EXPECT_FALSE(got.memoryLog.empty());
    ASSERT_FALSE(got.rounds.empty());
    EXPECT_EQ(got.rounds.back().end, Round::End::kEnough);
    EXPECT_EQ(got.rounds.back().range, got.range);
    EXPECT_EQ(recorder.lines.back(), "-------------------------------------");
    EXPECT_EQ(recorder.open, 0);
    // Holds for the cases that ask for 30 of 25 series and for 3 of 1; the reference list is then
    // as short as the database.
    if (c.rows < c.k) {
      EXPECT_EQ(recorder.notices,
                std::vector<std::string>{"--top " + std::to_string(c.k) + " asks for more series than the " +
                                         std::to_string(c.rows) + " of the database: all are reported"});
    }
  }
}

TEST(Api, TopKOfARecordingArrayAreTheBruteForceEvents) {
  struct Case {
    const char* name;
    std::int64_t L, S, E, k;
    bool znorm, floats, gap;
  };
  const std::vector<Case> cases = {
      {"top 3, z-normalised", 16, 1, 16, 3, true, false, false},
      {"top 5, step 3, a gap of missing values", 12, 3, 12, 5, true, true, true},
      {"top 4, plain values, exclusion 4", 16, 2, 4, 4, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = testing::randomWalk(900, 31, 2);
    // Rounds the doubles to float values in place, so that the reference windows, the float array
    // and the double array all hold the same numbers.
    for (double& v : x) v = static_cast<float>(v);
    if (c.gap) std::fill(x.begin() + 300, x.begin() + 310, std::nan(""));
    const std::vector<float> f(x.begin(), x.end());
    // The gap stays in the data given to the reference, so it too has to cope with windows that
    // hold a missing value.
    const auto nn = testing::referenceNeighbours(testing::referenceWindows(x, c.L, c.S, c.znorm), c.E);
    const auto want = testing::referenceDiscords(nn, c.S, c.E, -1, c.k);
    TopOptions options;
    options.k = c.k;
    options.seed = 4;
    options.window = {c.L, c.S, c.znorm, c.E};
    DiscordResult got;
    {
      const InEmptyFolder folder;
      got = findTopDiscords(c.floats ? recordingArray(f.data(), 900) : recordingArray(x.data(), 900), options);
      EXPECT_TRUE(folder.empty());
    }
    ASSERT_EQ(got.discords.size(), want.size());
    for (std::size_t r = 0; r < want.size(); ++r) {
      const Discord& d = got.discords[r];
      EXPECT_EQ(d.index, want[r].id) << "rank " << r;
      EXPECT_EQ(d.neighbour, want[r].nn) << "rank " << r;
      EXPECT_NEAR(d.distance, want[r].dist, 2e-5 * want[r].dist + 1e-5) << "rank " << r;
      // A window's start is its index times the step: at step 3, window 10 starts at sample 30.
      EXPECT_EQ(d.start, want[r].id * c.S);
      EXPECT_EQ(d.neighbourStart, want[r].nn * c.S);
    }
    std::int64_t gapped = 0;  // windows holding one of the gap's samples 300 .. 309
    // A window touches the gap when it ends after sample 299 and starts before 310; each
    // comparison adds 0 or 1. For length 12 and step 3 these are windows 97 to 103, starting at
    // 291 to 309, so 7 in all.
    for (std::int64_t w = 0; w * c.S + c.L <= 900; ++w) gapped += w * c.S + c.L > 300 && w * c.S < 310;
    EXPECT_EQ(got.windowsSkipped, c.gap ? gapped : 0);
  }
}

// A column of a CSV recording file, chosen by number or by name, is searched
// as the recording of its values, its missing values skipped.
TEST(Api, AColumnOfACsvRecordingIsTheRecordingOfItsValues) {
  std::vector<double> x = testing::randomWalk(600, 41, 3);
  for (double& v : x) v = std::round(v * 4) / 4;  // exact in a float and in its shortest text
  std::fill(x.begin() + 200, x.begin() + 205, std::nan(""));
  std::string text = "time,level\n";
  for (std::size_t i = 0; i < x.size(); ++i) {
    text += std::to_string(i);
    text += ',';
    if (!std::isnan(x[i])) text += shortestText(x[i]);
    text += '\n';
  }
  testing::TempFolder folder;
  folder.write("rec.csv", text);
  TopOptions options;
  options.k = 3;
  options.seed = 2;
  options.window = {20, 1, true, -1};
  const DiscordResult want = findTopDiscords(recordingArray(x.data(), 600), options);
  ASSERT_EQ(want.discords.size(), 3u);
  EXPECT_EQ(want.windowsSkipped, 24);  // windows 181 .. 204
  for (const bool byName : {false, true}) {
    // Both ways must lead to the same column: numbers count from 1, so 2 is the column headed
    // level, behind time.
    SCOPED_TRACE(byName ? "by name" : "by number");
    Source file = recordingFile(folder.prefix() + "rec.csv");
    if (byName) {
      file.columnName = "level";
    } else {
      file.column = 2;
    }
    const DiscordResult got = findTopDiscords(file, options);
    ASSERT_EQ(got.discords.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
      EXPECT_EQ(got.discords[r].index, want.discords[r].index);
      EXPECT_EQ(got.discords[r].neighbour, want.discords[r].neighbour);
      // Exact equality is fair here, since quarters survive the way through text unchanged and
      // both runs use the same seed.
      EXPECT_EQ(got.discords[r].distance, want.discords[r].distance);
    }
    EXPECT_EQ(got.windowsSkipped, 24);
  }
}

// -t 0 with the whole array as its sample, -t 1 at a range and -t 2 on a
// list: the brute force's distances.
TEST(Api, TheOtherSearchesOfASeriesArrayAreTheBruteForce) {
  const std::vector<double> x = walks(120, 20, 8);
  const std::vector<float> f(x.begin(), x.end());
  const auto nn = bruteNeighbours(f, 120, 20);
  Source source = seriesArray(x.data(), 120, 20);
  source.rowsPerPage = 50;  // three pages, the last one short

  ThresholdOptions estimate;
  // The sample is as large as the database, so each nearest neighbour within the sample is also
  // the one in the whole database, and the brute force applies.
  estimate.sampleSize = 120;
  estimate.seed = 2;
  const ThresholdResult t = findThreshold(source, estimate);
  ASSERT_EQ(t.sampleIndices.size(), 120u);
  ASSERT_EQ(t.sampleDistances.size(), 120u);
  for (std::size_t i = 0; i < 120; ++i) {
    SCOPED_TRACE(i);
    // The distances come sorted, not in database order, so the reference is looked up through the
    // sampled index.
    expectNear(t.sampleDistances[i], nn[static_cast<std::size_t>(t.sampleIndices[i])].dist);
    if (i > 0) {
      EXPECT_GE(t.sampleDistances[i - 1], t.sampleDistances[i]);
    }
  }
  EXPECT_EQ(t.threshold, t.sampleDistances.front());
  // The seed was given, so the search has none of its own to tell.
  EXPECT_FALSE(t.drawnSeed);

  // The same series as two text pages, their count left to the search: the
  // same sample and distances as from memory.
  testing::TempFolder db;
  for (int k = 0; k < 2; ++k) {
    std::string page;
    char number[32];
    // Each page takes 60 series of 20 values: page 0 holds values 0 to 1199 and page 1 holds 1200
    // to 2399.
    for (std::size_t i = static_cast<std::size_t>(k) * 60 * 20; i < static_cast<std::size_t>(k + 1) * 60 * 20; ++i) {
      // Nine significant digits are enough to read any float back unchanged, which the exact
      // comparisons below rely on.
      std::snprintf(number, sizeof number, "%.9g", f[i]);
      page += number;
      page += (i + 1) % 20 == 0 ? '\n' : ' ';
    }
    db.write("TS" + std::to_string(k) + ".txt", page);
  }
  const ThresholdResult fromPages = findThreshold(pageFolder(db.prefix(), 2), estimate);
  EXPECT_EQ(fromPages.sampleIndices, t.sampleIndices);
  EXPECT_EQ(fromPages.sampleDistances, t.sampleDistances);

  const auto top = bruteTop(f, 120, 20, -1);
  RangeOptions at;
  // The range lies just below the tenth largest distance, by one part in ten thousand, so that
  // rounding cannot drop the tenth series; a distance of 50 gives 49.995.
  at.range = top[9].dist * (1 - 1e-4);
  const DiscordResult r = findDiscords(source, at);
  ASSERT_EQ(r.discords.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(r.discords[i].index, top[i].id);
    EXPECT_EQ(r.discords[i].neighbour, top[i].nn);
    expectNear(r.discords[i].distance, top[i].dist);
  }

  NeighbourOptions listed;
  // The list is unordered, names 3 twice and includes the first and last series; the result is
  // expected ascending and without the repeat.
  listed.indices = {57, 3, 119, 3, 0};
  const NeighbourResult n = findNeighbours(source, listed);
  const std::vector<std::int64_t> ids = {0, 3, 57, 119};
  ASSERT_EQ(n.neighbours.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Discord& d = n.neighbours[i];
    EXPECT_EQ(d.index, ids[i]);
    EXPECT_EQ(d.neighbour, nn[static_cast<std::size_t>(ids[i])].nn);
    expectNear(d.distance, nn[static_cast<std::size_t>(ids[i])].dist);
  }
}

TEST(Api, ARunTellsItsPassesAndStopsWhenCancelled) {
  const std::vector<double> x = walks(200, 16, 5);
  const Source source = seriesArray(x.data(), 200, 16);
  TopOptions options;
  options.k = 3;
  options.seed = 1;
  Recorder recorder;
  RunContext context;
  context.listener = &recorder;
  findTopDiscords(source, options, context);
  ASSERT_FALSE(recorder.phases.empty());
  // The first pass announces the size of the array as given, in doubles: 200 x 16 x 8 = 25600
  // bytes.
  EXPECT_EQ(recorder.bytes[0], 200u * 16u * sizeof(double));
  EXPECT_EQ(recorder.open, 0);

  // Cancelled before it starts, at a page's turn, and while a page is read:
  // no page is read after the flag is set.
  struct Stop {
    int page, read;
  };
  // In turn: the flag is set before the run starts, when the third page begins, and after the
  // second read.
  for (const Stop at : {Stop{0, -1}, Stop{3, -1}, Stop{-1, 2}}) {
    SCOPED_TRACE(::testing::Message() << at.page << " " << at.read);
    // Starts out set only for the first stop; in the others the listener sets it during the run.
    std::atomic<bool> cancel{at.page == 0};
    Recorder stopper;
    stopper.cancel = &cancel;
    stopper.cancelAtPage = at.page;
    stopper.cancelAtRead = at.read;
    RunContext stopped;
    stopped.listener = &stopper;
    stopped.cancel = &cancel;
    EXPECT_THROW(findTopDiscords(source, options, stopped), SearchCancelled);
    // Cancelling leaves the search by an exception, and the pass it interrupts must still be
    // closed towards the listener.
    EXPECT_EQ(stopper.open, 0);
    if (at.read > 0) {
      // Exactly two reads, as a third would mean that the flag was not looked at between reads.
      EXPECT_EQ(stopper.reads, at.read);
    }
  }
}

Source withColumn(Source s, std::int64_t column, const std::string& name) {
  // The source is taken by value, so the change touches only this copy and the case list can be
  // built in one expression.
  s.column = column;
  s.columnName = name;
  return s;
}

TEST(Api, OptionsThatDoNotFitTheSourceAreRefused) {
  const std::vector<double> x = walks(10, 8, 1);
  std::vector<double> missing = x;
  // Value 29 of the array, which the message has to turn back into series 3, position 5.
  missing[3 * 8 + 5] = std::nan("");
  struct Case {
    const char* name;
    Source source;
    WindowSettings window;
    std::int64_t k;
    std::string message;
    int status;
  };
  // The same 80 values serve as 10 series of 8, as 80 series of 1 and as a recording of 80
  // samples. The test writes no file under the unused names, so those messages must come from
  // checking the options before anything is opened. Settings that do not fit give status 2, while
  // the missing value, a fault of the data, gives 1.
  const std::vector<Case> cases = {
      {"k 0",
       seriesArray(x.data(), 10, 8),
       {},
       0,
       "--top needs a whole number from 1 to 9223372036854775807: got 0",
       2},
      {"series of one value",
       seriesArray(x.data(), 80, 1),
       {},
       1,
       "the series width needs a whole number from 2 to 1073741824: got 1",
       2},
      {"windows of a series array",
       seriesArray(x.data(), 10, 8),
       {4, 1, true, -1},
       1,
       "window settings are for a recording: an array of series is searched series by series",
       2},
      {"a recording without windows",
       recordingArray(x.data(), 80),
       {},
       1,
       "a recording is searched by its windows: give the window length",
       2},
      {"a window of one sample",
       recordingArray(x.data(), 80),
       {1, 1, true, -1},
       1,
       "the window length needs a whole number from 2 to 1073741824: got 1",
       2},
      {"a missing value in a series",
       seriesArray(missing.data(), 10, 8),
       {},
       1,
       "series 3 of the array holds a missing value at position 5",
       1},
      {"a column of an array",
       withColumn(recordingArray(x.data(), 80), 1, ""),
       {4, 1, true, -1},
       1,
       "a column is chosen in a recording file or page folder: an array has none",
       2},
      {"a column of pages searched series by series",
       withColumn(pageFolder("unused/", 1), 0, "level"),
       {},
       1,
       "a column is chosen in a recording: give the window length",
       2},
      {"a column by number and by name",
       withColumn(recordingFile("unused.csv"), 2, "level"),
       {4, 1, true, -1},
       1,
       "a column is chosen by its number or by its name",
       2},
      {"a negative column",
       withColumn(recordingFile("unused.csv"), -1, ""),
       {4, 1, true, -1},
       1,
       "the column needs a whole number from 1 to 2147483647: got -1",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TopOptions options;
    options.k = c.k;
    options.window = c.window;
    try {
      findTopDiscords(c.source, options);
      // Reached only when the search accepts the options. An exception of another type is not
      // caught here and fails the test through the framework.
      ADD_FAILURE() << "no error";
    } catch (const VintrelError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.status(), c.status);
    }
  }
}

// A folder of .npy pages is searched as the text pages of the same values; a
// folder of both formats is refused naming both files.
TEST(Api, NpyPagesAreSearchedAsTextPages) {
  const std::vector<double> x = walks(300, 8, 4);
  std::vector<std::vector<testing::Series>> pages(2);
  for (std::size_t i = 0; i < 300; ++i) {
    testing::Series s;
    // Quarters: exact in a float and in its shortest text.
    for (std::size_t j = 0; j < 8; ++j) s.push_back(std::round(static_cast<float>(x[i * 8 + j]) * 4.0f) / 4.0f);
    // The pages are uneven, 120 and 180 series, so an index from 120 on is right only if the count
    // carries over from the first page.
    pages[i < 120 ? 0 : 1].push_back(s);
  }
  testing::TempFolder text, npy;
  testing::writePages(text, pages);
  for (std::size_t k = 0; k < pages.size(); ++k) {
    npy.write("TS" + std::to_string(k) + ".npy", testing::npyPage(pages[k], 8));
  }
  TopOptions options;
  options.k = 5;
  options.seed = 3;
  const DiscordResult fromText = findTopDiscords(pageFolder(text.prefix(), 2), options);
  const DiscordResult fromNpy = findTopDiscords(pageFolder(npy.prefix(), 2), options);
  ASSERT_EQ(fromNpy.discords.size(), 5u);
  for (std::size_t r = 0; r < 5; ++r) {
    EXPECT_EQ(fromNpy.discords[r].index, fromText.discords[r].index);
    // Both formats hold the same floats and the seed is the same, so the distances must agree
    // exactly, not just closely.
    EXPECT_EQ(fromNpy.discords[r].distance, fromText.discords[r].distance);
    EXPECT_EQ(fromNpy.discords[r].neighbour, fromText.discords[r].neighbour);
  }
  EXPECT_EQ(fromNpy.values, fromText.values);

  // The line is a well-formed series of the right width, so the only thing to refuse is that page
  // 1 now exists in both formats.
  npy.write("TS1.txt", "1 2 3 4 5 6 7 8\n");
  try {
    findTopDiscords(pageFolder(npy.prefix(), 2), options);
    ADD_FAILURE() << "no error";
  } catch (const VintrelError& e) {
    // Built in steps: GCC 12 sees a false overlap (-Wrestrict) in one long sum.
    std::string want = "\"";
    want += npy.prefix();
    want += "TS1.txt\" and \"";
    want += npy.prefix();
    want +=
        "TS1.npy\": the database holds text and .npy pages; keep one format (vintrel --convert-pages writes "
        "the .npy pages of a text database into another folder)";
    EXPECT_EQ(std::string(e.what()), want);
  }
}

}  // namespace
}  // namespace vintrel
