// Black-box runs of window mode on recordings as analysts bring them: the
// exact error line for a file that cannot be a recording, and for one that
// can, the discords of the same values given plainly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/blackbox.h"
#include "support/pages.h"
#include "support/window_reference.h"

namespace vintrel {
namespace {

using testing::RunResult;
using testing::runVintrel;
using testing::TempFolder;

// The values one a line, with 9 digits: floats read back exactly.
std::string oneALine(const std::vector<double>& x) {
  std::string text;
  for (const double v : x) {
    char buf[40];
    // Rounding to float comes before printing, so the text stands for the float and not for the
    // double it came from. The longest results, such as -1.23456789e-38, take 15 characters, well
    // within the buffer.
    std::snprintf(buf, sizeof buf, "%.9g\n", static_cast<double>(static_cast<float>(v)));
    text += buf;
  }
  return text;
}

// The values of x as "<time>,<value>" lines, the time in seconds at 100 Hz.
std::string timeValueLines(const std::vector<double>& x, const char* sep = ",", const char* end = "\n") {
  std::string text;
  for (std::size_t i = 0; i < x.size(); ++i) {
    char buf[64];
    // Sample i gets the time i / 100 with two decimals, so sample 150 is written as 1.50. The
    // separator and the line end are parameters so that one helper serves the comma, tab and CR LF
    // forms.
    std::snprintf(buf, sizeof buf, "%.2f%s%.9g%s", static_cast<double>(i) / 100, sep,
                  static_cast<double>(static_cast<float>(x[i])), end);
    text += buf;
  }
  return text;
}

RunResult runTop(const TempFolder& db, const std::string& file, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-t",       "1",  "-f",    db.prefix(), "--recording", (db.path() / file).string(),
                                   "--window", "16", "--top", "2",         "--seed",      "1"};
  // The extra arguments go last, after a complete command line, so a case can add a --column
  // without touching the rest. The fixed seed is the same in each run made here, which matters
  // where the outputs of two runs are compared.
  args.insert(args.end(), extra.begin(), extra.end());
  return runVintrel(args, db);
}

// Files that hold a recording in the forms a user brings it in: each gives
// the top 2 discords of the values themselves, computed here directly.
TEST(RecordingInput, HeadersByteOrderMarksAndColumnsReadTheValues) {
  const std::vector<double> x = testing::randomWalk(300, 41);
  std::vector<double> floats = x;
  // The files hold the values rounded to float, so the reference must start from the same rounded
  // values; from the doubles, close distances could rank differently.
  for (double& v : floats) v = static_cast<float>(v);
  const auto want = testing::referenceDiscords(
      testing::referenceNeighbours(testing::referenceWindows(floats, 16, 1, true), 16), 1, 16, -1, 2);
  // The loop below reads want[0] and want[1], so a shorter result has to stop the test here.
  ASSERT_EQ(want.size(), 2u);
  struct Case {
    std::string why, text;
    std::vector<std::string> extra;
    std::string err;  // the header line told on standard error, if any
  };
  const std::string file = "rec.csv";
  // Here the value stands before the time, so picking column 1 must give the samples; a reader
  // that took the last column would get the times.
  std::string valueFirst = "value time\n";
  for (std::size_t i = 0; i < x.size(); ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g %.2f\n", floats[i], static_cast<double>(i) / 100);
    valueFirst += buf;
  }
  // In the case with the byte-order mark, the three bytes stand in a string literal of their own:
  // a hex escape takes in each hex digit that follows, so joined to the name it would swallow the
  // e and c of "ecg". In the quoted case the expected text holds backslashes, because the program
  // escapes the quotes of a header when it shows it, and the carriage return of the line is not
  // shown.
  const std::vector<Case> cases = {
      {"one value a line", oneALine(x), {}, ""},
      {"a header line", "ecg\n" + oneALine(x), {}, "\"ecg\""},
      {"a byte-order mark and a header",
       "\xEF\xBB\xBF"
       "ecg\r\n" +
           oneALine(x),
       {},
       "\"ecg\""},
      {"time,value by number", timeValueLines(x), {"--column", "2"}, ""},
      {"time,value by name", "time,value\n" + timeValueLines(x), {"--column", "value"}, "\"time,value\""},
      {"quoted names, CRLF",
       "\"t\",\"mV\"\r\n" + timeValueLines(x, ", ", "\r\n"),
       {"--column", "mV"},
       "\"\\\"t\\\",\\\"mV\\\"\""},
      {"blank-separated columns", timeValueLines(x, "\t"), {"--column", "2"}, ""},
      {"the value first", valueFirst, {"--column", "1"}, "\"value time\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder db;
    db.write(file, c.text);
    const RunResult r = runTop(db, file, c.extra);
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole of standard error is compared, so a file without a header must leave it empty and
    // one with a header must give that single line and nothing else.
    EXPECT_EQ(r.err, c.err.empty() ? ""
                                   : "vintrel: \"" + (db.path() / file).string() + "\" begins with a header line, " +
                                         c.err + ": it is skipped\n");
    std::vector<std::string> ids;
    for (const std::string& line : r.outLines()) {
      // Everything after the three characters of the label is kept, so the comparison below also
      // fails on stray blanks, on a third discord or on the two in the wrong order.
      if (line.starts_with("Id:")) ids.push_back(line.substr(3));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{std::to_string(want[0].id), std::to_string(want[1].id)}));
  }
}

// .npy files as numpy writes them from an analyst's arrays: integers of an
// ADC, big-endian, one column of a 2-D array, a name in capitals or none.
TEST(RecordingInput, NpyFilesOfEveryNumberTypeAndColumnShapeReadTheValues) {
  // Samples of a 12-bit converter: whole numbers that every type holds.
  std::vector<double> x = testing::randomWalk(300, 43);
  // The narrowest limits are 0 from the unsigned and 32767 from the signed 16-bit type, and the
  // walk has to stay between them. A step at 1.26 becomes 2048 + 25 = 2073.
  for (double& v : x) v = 2048 + std::round(v * 20);
  // No rounding to float is needed for the reference here, as float holds whole numbers of this
  // size exactly.
  const auto want = testing::referenceDiscords(
      testing::referenceNeighbours(testing::referenceWindows(x, 16, 1, true), 16), 1, 16, -1, 2);
  ASSERT_EQ(want.size(), 2u);
  // The argument type is used for its type alone, through decltype; its value is ignored. It must
  // match descr in kind and size, and big must match the first character of descr, since nothing
  // here checks one against the other.
  const auto npy = [&x](const std::string& descr, const std::string& shape, auto type, bool big) {
    // The header is padded with blanks so that the samples start at a multiple of 64 bytes,
    // counting the 10 bytes before it and the line feed after it. For the first case the
    // dictionary takes 59 characters; 10 + 59 + 1 is 70, so 58 blanks bring the total to 128.
    std::string header = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }";
    while ((10 + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    std::string out = "\x93NUMPY";
    out += '\x01';
    // The zero byte of the version is added as a character, because inside a string literal it
    // would end the text.
    out += '\0';
    // The header length is stored in two bytes, low byte first, and counts the padding and the
    // line feed: 118 in the first case.
    out += static_cast<char>(header.size() & 0xff);
    out += static_cast<char>(header.size() >> 8);
    out += header;
    for (const double v : x) {
      const auto t = static_cast<decltype(type)>(v);
      char b[sizeof t];
      std::memcpy(b, &t, sizeof t);
      // memcpy gives the bytes in the order of the machine running the test, so reversing them
      // yields big-endian data on a little-endian machine, which the cases take for granted.
      if (big) std::reverse(b, b + sizeof t);
      out.append(b, sizeof t);
    }
    return out;
  };
  const std::string n = std::to_string(x.size());
  struct Case {
    std::string name, bytes;
  };
  // A single row and a single column lay out their samples alike, so the three shapes share one
  // way of writing the data and differ in the header alone. No case passes --column, and
  // samples.bin must be recognised without help from its name.
  const std::vector<Case> cases = {
      {"adc.npy", npy("<i2", "(" + n + ",)", std::int16_t{}, false)},
      {"ECG.NPY", npy(">f8", "(" + n + ", 1)", double{}, true)},
      {"row.npy", npy("<i4", "(1, " + n + ")", std::int32_t{}, false)},
      {"samples.bin", npy(">u2", "(" + n + ",)", std::uint16_t{}, true)},
      {"float.npy", npy("<f4", "(" + n + ",)", float{}, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder db;
    db.write(c.name, c.bytes);
    const RunResult r = runTop(db, c.name, {});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> ids;
    for (const std::string& line : r.outLines()) {
      if (line.starts_with("Id:")) ids.push_back(line.substr(3));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{std::to_string(want[0].id), std::to_string(want[1].id)}));
  }
}

// The .npy file of `columns` walks of `rows` samples, value (r, c) at
// walks[c][r], as `descr` ("<f4" or "<f8") in C order or Fortran order.
std::string npyOfColumns(const std::vector<std::vector<double>>& walks, const std::string& descr, bool fortran) {
  // The row count is taken from the first walk, and the C order loop indexes each walk up to it,
  // so no walk may be shorter. No walks at all give zero rows.
  const std::size_t rows = walks.empty() ? 0 : walks[0].size();
  std::string data;
  // Any descr other than "<f4" is written as 8-byte doubles, so a new type needs a branch of its
  // own here.
  const auto put = [&](double v) {
    if (descr == "<f4") {
      const auto f = static_cast<float>(v);
      data.append(reinterpret_cast<const char*>(&f), sizeof f);
    } else {
      data.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  };
  // For two walks a and b, Fortran order writes a0 a1 a2 and so on before b0, while C order writes
  // a0 b0 a1 b1. The header below has to name the same order, or the reader would mix the columns.
  if (fortran) {
    for (const auto& walk : walks) {
      for (const double v : walk) put(v);
    }
  } else {
    for (std::size_t r = 0; r < rows; ++r) {
      for (const auto& walk : walks) put(walk[r]);
    }
  }
  return testing::npyBytes("{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                               ", 'shape': (" + std::to_string(rows) + ", " + std::to_string(walks.size()) + "), }",
                           data);
}

// The reports of a run, by name, their times masked.
std::map<std::string, std::string> reportsOf(const RunResult& r) {
  // Two of these maps are equal only if both runs wrote reports of the same names with the same
  // masked text, so a report missing from one run shows up as a difference.
  std::map<std::string, std::string> reports;
  for (const auto& [name, text] : r.files) {
    if (name.starts_with("Output_")) reports[name] = testing::maskTimes(text, testing::timeLabels());
  }
  return reports;
}

// One column of an .npy array of walks, float32 or float64, in C or Fortran
// order, chosen with --column: the console lines and reports of the same
// column written one value a line, and its top discords those of the values.
TEST(RecordingInput, AColumnOfAnNpyArrayIsReadAsTheSameValuesInText) {
  std::vector<std::vector<double>> walks;
  for (const unsigned seed : {51u, 52u, 53u}) {
    walks.push_back(testing::randomWalk(300, seed));
    for (double& v : walks.back()) v = static_cast<float>(v);  // the same values in both types
  }
  // Sample 140 lies in the 16 windows that start at samples 125 to 140. It belongs to the second
  // column only.
  walks[1][140] = std::numeric_limits<double>::quiet_NaN();  // a missing value: windows over it are left out
  struct Case {
    std::string descr;
    bool fortran;
    std::size_t columns;  // the first columns of the walks
    int column;           // --column, from 1
  };
  // The cases that choose column 1 or 3 of three still have the missing value in the array, next
  // to the chosen column, where it must have no effect. In the last case the array has one column,
  // which may be chosen by number as well.
  const std::vector<Case> cases = {
      {"<f4", false, 3, 2}, {"<f8", false, 3, 2}, {"<f8", false, 3, 3},
      {"<f4", true, 3, 1},  {"<f8", true, 3, 2},  {"<f4", false, 1, 1},
  };
  const std::vector<std::string> top = {"--top", "2", "--seed", "1"};
  for (const Case& c : cases) {
    const std::string what = c.descr + (c.fortran ? " F" : " C") + " (300, " + std::to_string(c.columns) +
                             ") --column " + std::to_string(c.column);
    SCOPED_TRACE(what);
    // --column counts from 1 and the walks from 0.
    const std::vector<double>& x = walks[static_cast<std::size_t>(c.column - 1)];
    // Each run gets a folder of its own, so the reports of one cannot overwrite or pass for those
    // of the other.
    TempFolder npyDb, textDb;
    npyDb.write("rec.npy", npyOfColumns(std::vector<std::vector<double>>(walks.begin(), walks.begin() + c.columns),
                                        c.descr, c.fortran));
    std::string text;
    for (const double v : x) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.9g\n", v);
      // The missing value is spelled out because printf may also write it with a sign, as "-nan",
      // depending on the library. The other values were already rounded to float, so 9 digits give
      // them back exactly.
      text += std::isnan(v) ? std::string("nan\n") : std::string(buf);
    }
    textDb.write("rec.txt", text);
    const RunResult fromNpy = runTop(npyDb, "rec.npy", {"--column", std::to_string(c.column)});
    const RunResult fromText = runTop(textDb, "rec.txt", {});
    ASSERT_EQ(fromNpy.status, 0) << fromNpy.err;
    ASSERT_EQ(fromText.status, 0) << fromText.err;
    EXPECT_EQ(fromNpy.err, fromText.err);  // the missing value told alike
    const auto masked = [](const RunResult& r) { return testing::maskTimes(r.out, testing::timeLabels()); };
    EXPECT_EQ(masked(fromNpy), masked(fromText));
    EXPECT_EQ(reportsOf(fromNpy), reportsOf(fromText));
    // The comparison above would also hold if neither run had written a report, so this makes sure
    // there was something to compare.
    EXPECT_FALSE(reportsOf(fromNpy).empty());
    // Agreement between the two runs alone could hide a mistake common to both, so the discords
    // are also checked against the reference worked out from the values.
    const auto want = testing::referenceDiscords(
        testing::referenceNeighbours(testing::referenceWindows(x, 16, 1, true), 16), 1, 16, -1, 2);
    ASSERT_EQ(want.size(), 2u);
    std::vector<std::string> ids;
    for (const std::string& line : fromNpy.outLines()) {
      if (line.starts_with("Id:")) ids.push_back(line.substr(3));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{std::to_string(want[0].id), std::to_string(want[1].id)}));
  }
}

// Columns an .npy array cannot give: one line naming the file and what it
// holds, status 1, and no report.
TEST(RecordingInput, ColumnsAnNpyArrayCannotGiveAreErrors) {
  // The data is all zero bytes, 8 for each float64 value. The count passed in must be the product
  // of the shape, as 900 for (300, 3), so that the column is the one thing the program can object
  // to.
  const auto npy = [](const std::string& shape, std::size_t values) {
    return testing::npyBytes("{'descr': '<f8', 'fortran_order': False, 'shape': " + shape + ", }",
                             std::string(values * 8, '\0'));
  };
  struct Case {
    std::string why, bytes;
    std::vector<std::string> extra;
    std::string err;  // after "vintrel: <path>"
  };
  const std::string kShapes = "a recording is an array of shape (N,), (N, 1) or (1, N)";
  // Choosing column 1 of a (1, 300) array is refused although the same choice works for (300, 1)
  // in the test above: one row is the whole recording, and a column of it would be a single
  // sample. Three dimensions are refused even with a column given, and even though the last one is
  // 1.
  const std::vector<Case> cases = {
      {"several columns without --column",
       npy("(300, 3)", 900),
       {},
       ": shape (300, 3) holds 3 columns: " + kShapes + "; choose one column with --column N, 1 to 3"},
      {"a column beyond the array",
       npy("(300, 3)", 900),
       {"--column", "4"},
       ": --column 4, but the array of shape (300, 3) holds 3 columns"},
      {"a second column of a 1-D array",
       npy("(300,)", 300),
       {"--column", "2"},
       ": --column 2, but the array of shape (300,) holds 1 column"},
      {"a second column of one column",
       npy("(300, 1)", 300),
       {"--column", "2"},
       ": --column 2, but the array of shape (300, 1) holds 1 column"},
      {"a column of one row",
       npy("(1, 300)", 300),
       {"--column", "1"},
       ": --column 1, but the array of shape (1, 300) is one row, read whole as the recording: leave out --column"},
      {"a column by name",
       npy("(300, 3)", 900),
       {"--column", "ecg"},
       ": --column \"ecg\" names a column, but an .npy file has no header line: give the column's number, from 1"},
      {"a column of three dimensions",
       npy("(100, 3, 1)", 300),
       {"--column", "1"},
       ": shape (100, 3, 1) is not supported: " + kShapes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder db;
    db.write("rec.npy", c.bytes);
    const RunResult r = runTop(db, "rec.npy", c.extra);
    EXPECT_EQ(r.status, 1);
    // Comparing the full text also shows that the message is a single line with no usage text or
    // second error after it.
    EXPECT_EQ(r.err, "vintrel: " + (db.path() / "rec.npy").string() + c.err + "\n");
    EXPECT_EQ(r.out, "");  // stopped before any work
    EXPECT_FALSE(r.files.contains("Output_discordinds_dists.txt"));
  }
}

// Files that cannot be read as one recording: one line each, naming the file
// and saying how to read it, and no report.
TEST(RecordingInput, ColumnsAndDecimalCommasThatCannotBeReadAreErrors) {
  const std::vector<double> x = testing::randomWalk(40, 5);
  const std::string tv = timeValueLines(x);
  struct Case {
    std::string why, text;
    std::vector<std::string> extra;
    std::string err;  // after "vintrel: <path>"
  };
  const std::vector<Case> cases = {
      {"time,value without --column",
       tv,
       {},
       ": line 1 holds 2 values, line 2 holds 2: a recording is one value a line, or one row; choose one column with "
       "--column N, 1 to 2"},
      {"a header without --column",
       "time,value\n" + tv,
       {},
       ": line 2 holds 2 values, line 3 holds 2: a recording is one value a line, or one row; choose one column with "
       "--column N, 1 to 2, or --column NAME with a name of the header"},
      {"decimal commas",
       "-0,245\n0,112\n1,5\n",
       {},
       ": line 1 holds 2 values, line 2 holds 2: a recording is one value a line, or one row; choose one column with "
       "--column N, 1 to 2; if \"-0,245\" is one number with a decimal comma, write it with a point: -0.245"},
      {"a decimal comma among values",
       "0.5\n1\n-0,245\n",
       {},
       ":3: 2 values on the line, one on each line before: a recording is one value a line, or one row; choose one "
       "column with --column N, 1 to 2; if \"-0,245\" is one number with a decimal comma, write it with a point: "
       "-0.245"},
      {"a column beyond the line", tv, {"--column", "3"}, ":1: --column 3, but the line holds 2 values"},
      {"a line of another width",
       "1,2\n3,4\n5,6,7\n",
       {"--column", "2"},
       ":3: 3 values on the line, 2 on line 1: every line of a recording with columns holds as many"},
      {"a name without a header",
       tv,
       {"--column", "value"},
       ": --column \"value\" names a column, but the first line holds numbers, not names: give the column's number, "
       "from 1"},
      {"a name the header lacks",
       "time,mV\n" + tv,
       {"--column", "value"},
       ":1: --column \"value\" is none of the header's names \"time\", \"mV\""},
      {"a bad value in the column", "t,v\n0,1\n1,x\n", {"--column", "v"}, ":3: bad value \"x\": not a decimal number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempFolder db;
    db.write("rec.csv", c.text);
    const RunResult r = runTop(db, "rec.csv", c.extra);
    EXPECT_EQ(r.status, 1);
    // A header line is told first: its names help to choose the column.
    const std::string first = c.text.substr(0, c.text.find('\n'));
    // A first line without a single digit is taken for a header, which suits these cases:
    // "time,mV" is one and "-0,245" is not. A new case with a digit in a column name, such as ch1,
    // or with quotes in its header would need a different expectation, since the line is copied
    // here without escapes.
    const std::string header = first.find_first_of("0123456789") == std::string::npos
                                   ? "vintrel: \"" + (db.path() / "rec.csv").string() +
                                         "\" begins with a header line, \"" + first + "\": it is skipped\n"
                                   : "";
    EXPECT_EQ(r.err, header + "vintrel: " + (db.path() / "rec.csv").string() + c.err + "\n");
    EXPECT_EQ(r.out, "");  // stopped before any work
    EXPECT_FALSE(r.files.contains("Output_discordinds_dists.txt"));
  }
}

// Every path of a run is checked before any work: a mistake in one costs no
// search, and a missing report folder is made.
TEST(RecordingInput, PathsAreCheckedBeforeAnyWork) {
  TempFolder db;
  db.write("rec.txt", oneALine(testing::randomWalk(200, 9)));
  const std::string rec = (db.path() / "rec.txt").string();
  const std::string root = db.path().string();
  struct Case {
    std::string why;
    std::vector<std::string> args;  // after the run's own
    int status;
    std::string err;
  };
  // Status 2 is expected for the one mistake that shows in the argument itself, a figure name
  // without the .svg ending. The other rows depend on what is on disk and give status 1.
  const std::vector<Case> cases = {
      {"a figure in a missing folder",
       {"--plot", root + "/nodir/x.svg"},
       1,
       "vintrel: cannot create plot file \"" + root + "/nodir/x.svg\": No such file or directory\n"},
      {"a figure that is no SVG",
       {"--plot", root + "/x.png"},
       2,
       "vintrel: --plot \"" + root + "/x.png\" does not end in .svg: the figure is an SVG file; name it \"" + root +
           "/x.svg\" (rsvg-convert " + root + "/x.svg -o " + root + "/x.png turns it into a PNG)\n"},
      {"a report folder whose parent is missing",
       {"-f", root + "/a/b/"},
       1,
       "vintrel: the folder \"" + root + "/a/b/\" of -f does not exist, nor does its parent: create them first\n"},
      {"a missing recording",
       {"--recording", root + "/none.txt"},
       1,
       "vintrel: cannot open recording \"" + root + "/none.txt\": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> args = {"-t", "1", "-f", db.prefix(), "--recording", rec, "--window", "16", "--top", "2"};
    // The case's arguments follow a complete command line, so -f or --recording may appear twice.
    // The expected messages name the later path, which means the last one given counts.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = runVintrel(args, db);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.files.contains("Output_discordinds_dists.txt"));
  }
  // A missing report folder whose parent exists is made, and the run goes on.
  const RunResult made = runVintrel({"-t", "1", "-f", db.prefix() + "out/", "--recording", rec, "--window", "16",
                                     "--top", "2", "--seed", "1", "--plot", root + "/x.SVG"},
                                    db);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "vintrel: created the folder \"" + db.prefix() + "out/\" for the reports\n");
  // Names in files are relative to the test folder and include subfolders, so this finds the
  // report in the folder the run has just made.
  EXPECT_TRUE(made.files.contains("out/Output_discordinds_dists.txt"));
  // The ending is accepted in capitals too, and the file keeps the name as it was given.
  EXPECT_TRUE(made.files.contains("x.SVG"));
}

TEST(RecordingInput, AWindowLongerThanTheRecordingIsAnError) {
  TempFolder db;
  db.write("short.txt", oneALine(testing::randomWalk(12, 3)));
  // One value on one line could be read as a row or as a column; either way it is a recording of
  // one sample, and the message must use the singular.
  db.write("one.txt", "1.5\n");
  const std::string L = "16";
  for (const auto& [file, samples] : {std::pair{"short.txt", "12 samples"}, std::pair{"one.txt", "1 sample"}}) {
    // The first list names its type because the loop cannot deduce one from nested braces alone;
    // the other two are converted to it. The same message is expected from all three ways of
    // asking for discords, so the length check may not depend on the kind of search.
    for (const std::vector<std::string>& run : {std::vector<std::string>{"-t", "1", "-r", "1"},
                                                {"-t", "1", "--top", "3"},
                                                {"-t", "0", "-n", "5", "-z", "2"}}) {
      std::vector<std::string> args = run;
      args.insert(args.end(), {"-f", db.prefix(), "--recording", (db.path() / file).string(), "--window", L});
      const RunResult r = runVintrel(args, db);
      EXPECT_EQ(r.status, 1) << file << " " << run[1];
      // The window of 16 is set against the 12 samples or the 1 sample of the file, and the count
      // in the message comes from the file as it was read.
      EXPECT_EQ(r.err, std::string("vintrel: window 16 is longer than the recording (") + samples + ")\n")
          << file << " " << run[1];
      EXPECT_FALSE(r.files.contains("Output_discordinds_dists.txt"));
    }
  }
}

}  // namespace
}  // namespace vintrel
