// The results table of --table and the seconds of --rate: the rows of every
// run type, checked against nearest neighbours computed here directly, as
// CSV and as JSON, and committed with the reports or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/pages.h"
#include "support/window_reference.h"

namespace vintrel {
namespace {

using testing::RunResult;
using testing::runVintrel;
using testing::Series;
using testing::splitLines;
using testing::TempFolder;

// Random walks of `width` values, and each one's nearest neighbour by
// comparing every pair (ties to the smaller index).
struct Database {
  std::vector<Series> series;
  std::vector<double> nnDist;
  std::vector<std::int64_t> nn;
};

Database randomDatabase(std::size_t n, std::size_t width, unsigned seed) {
  Database db;
  std::mt19937 gen(seed);
  std::normal_distribution<float> step(0, 1);
  for (std::size_t i = 0; i < n; ++i) {
    Series s(width);
    float x = 0;
    for (float& v : s) v = x += step(gen);
    db.series.push_back(s);
  }
  for (std::size_t i = 0; i < n; ++i) {
    double best = std::numeric_limits<double>::infinity();
    std::int64_t at = -1;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i) continue;
      double d2 = 0;
      for (std::size_t k = 0; k < width; ++k) {
        const double d = static_cast<double>(db.series[i][k]) - db.series[j][k];
        d2 += d * d;
      }
      if (d2 < best) {
        best = d2;
        at = static_cast<std::int64_t>(j);
      }
    }
    db.nnDist.push_back(std::sqrt(best));
    db.nn.push_back(at);
  }
  return db;
}

// The fields of the CSV lines after the header.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = splitLines(text);
  for (std::size_t l = 1; l < lines.size(); ++l) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(lines[l]);
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (lines[l].ends_with(",")) fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

TEST(ResultsTable, EveryRunTypeWritesItsRowsAsTheBruteForceGivesThem) {
  const Database ref = randomDatabase(120, 24, 3);
  TempFolder db;
  testing::writePages(db, {std::vector<Series>(ref.series.begin(), ref.series.begin() + 60),
                           std::vector<Series>(ref.series.begin() + 60, ref.series.end())});
  const std::string table = (db.path() / "t.csv").string();

  // --top 5: the five largest nearest-neighbour distances, largest first.
  std::vector<std::size_t> order(ref.series.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ref.nnDist[a] > ref.nnDist[b]; });
  RunResult r =
      runVintrel({"-t", "1", "-f", db.prefix(), "-p", "2", "--top", "5", "--seed", "1", "--table", table}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = db.read("t.csv");
  EXPECT_TRUE(text.starts_with("rank,index,distance,neighbour\n")) << text;
  auto rows = csvRows(text);
  ASSERT_EQ(rows.size(), 5u);
  // Distances as the float kernels give them, within their rounding.
  const auto near = [&](const std::string& got, std::size_t i) {
    EXPECT_NEAR(std::stod(got), ref.nnDist[i], 1e-5 * ref.nnDist[i]) << "series " << i;
  };
  for (std::size_t k = 0; k < 5; ++k) {
    const std::size_t i = order[k];
    ASSERT_EQ(rows[k].size(), 4u);
    EXPECT_EQ(rows[k][0], std::to_string(k));
    EXPECT_EQ(rows[k][1], std::to_string(i));
    near(rows[k][2], i);
    EXPECT_EQ(rows[k][3], std::to_string(ref.nn[i]));
  }

  // -t 2: the listed series, ascending, each with its neighbour.
  db.write("Output_indsNND.txt", "77\n3\n119\n");
  r = runVintrel({"-t", "2", "-f", db.prefix(), "-p", "2", "--table", table}, db);
  ASSERT_EQ(r.status, 0) << r.err;
  text = db.read("t.csv");
  EXPECT_TRUE(text.starts_with("index,distance,neighbour\n")) << text;
  rows = csvRows(text);
  ASSERT_EQ(rows.size(), 3u);
  const std::size_t listed[] = {3, 77, 119};
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(rows[k].size(), 3u);
    EXPECT_EQ(rows[k][0], std::to_string(listed[k]));
    near(rows[k][1], listed[k]);
    EXPECT_EQ(rows[k][2], std::to_string(ref.nn[listed[k]]));
  }

  // -t 0: the sampled series with their distances within the sample, as
  // the report lists them; the whole database sampled, they are the brute
  // force's.
  r = runVintrel({"-t", "0", "-f", db.prefix(), "-p", "2", "-n", "120", "-z", "120", "--seed", "4", "--table",
                  (db.path() / "s.json").string()},
                 db);
  ASSERT_EQ(r.status, 0) << r.err;
  text = db.read("s.json");
  // Equal distances may come in either order: compare the report's order.
  std::vector<std::string> reportLines = splitLines(r.files.at("Output_thresholdestimator1.txt"));
  ASSERT_EQ(reportLines.size(), 120u);
  std::string fromReport = "[";
  for (std::size_t k = 0; k < reportLines.size(); ++k) {
    std::istringstream in(reportLines[k]);
    std::string index, distance;
    in >> index >> distance;
    fromReport += std::string(k == 0 ? "\n" : ",\n") + "  {\"rank\": " + std::to_string(k) + ", \"index\": " + index +
                  ", \"distance\": " + distance + "}";
  }
  fromReport += "\n]\n";
  EXPECT_EQ(text, fromReport);
  for (const std::string& line : reportLines) {
    std::istringstream in(line);
    std::size_t index = 0;
    std::string distance;
    in >> index >> distance;
    near(distance, index);
  }
}

// Window mode: each row a window with its start, in samples and, with
// --rate, in seconds, as the console's Start lines give them too.
TEST(ResultsTable, WindowsCarryTheirStartsInSamplesAndSeconds) {
  std::vector<double> x = testing::randomWalk(600, 29);
  for (double& v : x) v = static_cast<float>(v);
  const auto want = testing::referenceDiscords(
      testing::referenceNeighbours(testing::referenceWindows(x, 20, 2, true), 20), 2, 20, -1, 3);
  ASSERT_EQ(want.size(), 3u);
  TempFolder db;
  std::string text;
  for (const double v : x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g\n", v);
    text += buf;
  }
  db.write("rec.txt", text);
  const std::string rec = (db.path() / "rec.txt").string();
  const RunResult r =
      runVintrel({"-t", "1", "-f", db.prefix(), "--recording", rec, "--window", "20", "--step", "2", "--top", "3",
                  "--seed", "1", "--rate", "250", "--table", (db.path() / "top.csv").string()},
                 db);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = db.read("top.csv");
  EXPECT_TRUE(csv.starts_with("rank,window,start,start_s,distance,neighbour,neighbour_start,neighbour_start_s\n"));
  const auto rows = csvRows(csv);
  ASSERT_EQ(rows.size(), 3u);
  const auto seconds = [](std::int64_t sample) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(sample) / 250);
    return std::string(buf);
  };
  const std::vector<std::string> out = r.outLines();
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int64_t start = want[k].id * 2;
    const std::int64_t nnStart = want[k].nn * 2;
    ASSERT_EQ(rows[k].size(), 8u);
    EXPECT_EQ(rows[k][0], std::to_string(k));
    EXPECT_EQ(rows[k][1], std::to_string(want[k].id));
    EXPECT_EQ(rows[k][2], std::to_string(start));
    EXPECT_EQ(rows[k][3], seconds(start));
    EXPECT_NEAR(std::stod(rows[k][4]), want[k].dist, 2e-5 * want[k].dist + 1e-5);
    EXPECT_EQ(rows[k][5], std::to_string(want[k].nn));
    EXPECT_EQ(rows[k][6], std::to_string(nnStart));
    EXPECT_EQ(rows[k][7], seconds(nnStart));
    // The console block of the discord.
    const auto id = std::find(out.begin(), out.end(), "Id:" + std::to_string(want[k].id));
    ASSERT_NE(id, out.end());
    EXPECT_EQ(*(id + 1), "Start:" + std::to_string(start) + " (" + seconds(start) + " s)");
    EXPECT_EQ(*(id + 4), "NNbr start = " + std::to_string(nnStart) + " (" + seconds(nnStart) + " s)");
  }
  // The reports stay as they are without --rate.
  EXPECT_EQ(r.files.at("Output_discordinds_dists.txt").find(" s"), std::string::npos);
}

// The table is an output like the reports: replaced only by a run that
// succeeds, refused when it names a file of the run, and named by its format.
TEST(ResultsTable, IsCommittedWithTheReportsAndItsNameIsChecked) {
  const Database ref = randomDatabase(40, 8, 5);
  TempFolder db;
  testing::writePages(db, {ref.series, {ref.series[0]}});
  db.write("t.csv", "the previous table\n");
  // A run that fails in its passes (a bad value on its last page) leaves it
  // as it was.
  db.write("TS1.txt", "1 2 3 4 5 6 7 x\n");
  const RunResult failed = runVintrel(
      {"-t", "1", "-f", db.prefix(), "-p", "2", "--top", "2", "--seed", "1", "--table", (db.path() / "t.csv").string()},
      db);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "vintrel: " + db.prefix() + "TS1.txt:1: bad value \"x\": not a decimal number\n");
  const std::string root = db.path().string();
  struct Case {
    std::string table;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {root + "/t.txt", 2,
       "vintrel: --table \"" + root + "/t.txt\" ends neither in .csv nor in .json, which choose the table's format\n"},
      {db.prefix() + "Output_discords.txt", 2,
       "vintrel: --table \"" + db.prefix() + "Output_discords.txt\" is the run's report file \"" + db.prefix() +
           "Output_discords.txt\": name another file\n"},
      {root + "/nodir/t.csv", 1,
       "vintrel: cannot create table file \"" + root + "/nodir/t.csv\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const RunResult r =
        runVintrel({"-t", "1", "-f", db.prefix(), "-p", "2", "--top", "2", "--seed", "1", "--table", c.table}, db);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(db.read("t.csv"), "the previous table\n");
  EXPECT_FALSE(db.exists("t.csv.tmp"));
}

}  // namespace
}  // namespace vintrel
