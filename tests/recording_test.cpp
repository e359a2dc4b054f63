// The recording of window mode: reading text and .npy files in blocks, the
// running means and deviations, and the windows made from them, each checked
// against a direct computation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/ranks.h"
#include "io/npy_file.h"
#include "recording/recording_reader.h"
#include "recording/recording_text.h"
#include "recording/window_source.h"
#include "recording/window_stats.h"
#include "support/blackbox.h"
#include "support/error_text.h"
#include "support/pages.h"
#include "support/window_reference.h"

namespace vintrel {
namespace {

using testing::errorOf;
using testing::TempFolder;

// Missing samples are compared through this value, but never with ==, because NaN differs from
// itself; the tests go through std::isnan instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values equal, NaN equal to NaN.
void expectSameValues(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  // ASSERT_EQ leaves only this helper, not the test that called it. That is enough to keep the
  // loop from indexing past the shorter vector.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << what << " at " << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << what << " at " << i;
    }
  }
}

// Collects a whole recording: read() appends to `out` and returns how many values it added, so a
// count below `block` marks the end. Four values in blocks of 3 give 3 and then 1; when the length
// is a multiple of the block, one more call returning 0 ends the loop.
std::vector<double> readAll(RecordingReader& reader, std::size_t block) {
  std::vector<double> out;
  while (reader.read(out, block) == block) {
  }
  return out;
}

TEST(RecordingText, SeparatorsAndMissingValues) {
  struct Case {
    const char* text;
    std::vector<double> values;
  };
  const std::vector<Case> cases = {
      {"1\n2\n3\n", {1, 2, 3}},          // one column
      {"1 2\t3,4", {1, 2, 3, 4}},        // one row, every separator, no final line end
      {"1\r\n2\r\n\n  \n5", {1, 2, 5}},  // CRLF, blank lines
      {"\xEF\xBB\xBF"
       "1\n2\n",
       {1, 2}},                   // a UTF-8 byte-order mark
      {"1,,3\n", {1, kNaN, 3}},   // an empty field between two commas
      {"1, \t,3", {1, kNaN, 3}},  // only blanks between them
      {"1,,,4", {1, kNaN, kNaN, 4}},
      {"nan NaN 2", {kNaN, kNaN, 2}},
      {"1,\n,2", {1, 2}},                             // commas that end and start a line only separate
      {"value\n1\nnan\n", {1, kNaN}},                 // a header: a first line without a number
      {"\n \n\"time\",\"value\"\n1,2,3", {1, 2, 3}},  // after blank lines, names quoted
      {",1,2,", {1, 2}},
      {"-1.5e3 +2 .5", {-1500, 2, 0.5}},
      {"", {}},
  };
  TempFolder db;
  for (const Case& c : cases) {
    db.write("r.txt", c.text);
    // Chunks of 1, 2, 3 and many bytes cut tokens and separators everywhere.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1} << 20}) {
      RecordingText text((db.path() / "r.txt").string(), "recording", chunk);
      std::vector<double> got;
      while (text.read(got, 2) == 2) {
      }
      expectSameValues(got, c.values, std::string("\"") + c.text + "\" chunk " + std::to_string(chunk));
      EXPECT_EQ(text.bytesRead(), std::strlen(c.text));
    }
  }
}

TEST(RecordingText, ErrorsNameFileLineAndToken) {
  TempFolder db;
  const std::string path = (db.path() / "r.txt").string();
  struct Case {
    const char* text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"1 2\n3 4x\n", path + ":2: bad value \"4x\": not a decimal number"},
      {"1\r\n2\r\ninf\r\n", path + ":3: bad value \"inf\": not a decimal number"},
      {"1\nNAN", path + ":2: bad value \"NAN\": not a decimal number"},
      {"time;value\n0;1,5\n", path + ":2: bad value \"0;1\": not a decimal number; values are separated by blanks, "
                                     "tabs or commas, not ';'"},
      {"x,1\n", path + ":1: bad value \"x\": not a decimal number"},             // a line with a number is no header
      {"value\nname\n", path + ":2: bad value \"name\": not a decimal number"},  // only one header
      {"1e39", path + ":1: bad value \"1e39\": outside the range of a 32-bit float"},
  };
  for (const Case& c : cases) {
    db.write("r.txt", c.text);
    EXPECT_EQ(errorOf([&] {
                RecordingText text(path, "recording", 2);
                std::vector<double> got;
                while (text.read(got, 1) == 1) {
                }
              }),
              c.error);
  }
  EXPECT_EQ(errorOf([&] { RecordingText text(path + "x", "recording"); }),
            "cannot open recording \"" + path + "x\": No such file or directory");
}

using testing::npyBytes;

template <class T>
std::string rawOf(const std::vector<T>& v) {
  // Copies the values as they lie in memory, so the '<f4' and '<f8' headers used with it describe
  // the data on a little-endian machine.
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// `v`'s bytes as the type T stores it, in `big`-endian order or little.
template <class T>
std::string bytesOf(const std::vector<double>& v, bool big) {
  std::string out;
  for (const double x : v) {
    const T t = static_cast<T>(x);
    char b[sizeof(T)];
    std::memcpy(b, &t, sizeof(T));
    if (big) std::reverse(b, b + sizeof(T));
    out.append(b, sizeof(T));
  }
  return out;
}

// Every type numpy writes for numbers, in both byte orders, and the shapes
// that hold one row or one column, read as their values.
TEST(NpyFile, ReadsEveryFloatAndIntegerTypeInBothByteOrders) {
  TempFolder db;
  const std::string path = (db.path() / "r.npy").string();
  const std::vector<double> ints = {1, -2, 3, 100, -128};
  const std::vector<double> uints = {1, 2, 3, 100, 255};
  const std::vector<double> floats = {1.5, -2, kNaN, 3.25, 1e-3};
  struct Type {
    std::string descr;
    std::vector<double> values;
    std::string little, big;  // the values' bytes
  };
  // Half floats by their bits: 1.5, -2, NaN, 3.25, 65504 and the smallest subnormal.
  const std::vector<double> halves = {1.5, -2, kNaN, 3.25, 65504, std::ldexp(1.0, -24)};
  const std::string halfLittle = std::string("\x00\x3e\x00\xc0\x00\x7e\x80\x42\xff\x7b\x01\x00", 12);
  std::string halfBig = halfLittle;
  for (std::size_t i = 0; i < halfBig.size(); i += 2) std::swap(halfBig[i], halfBig[i + 1]);
  std::vector<double> floats4;
  for (const double x : floats) floats4.push_back(static_cast<float>(x));
  const std::vector<Type> types = {
      {"f2", halves, halfLittle, halfBig},
      {"f4", floats4, bytesOf<float>(floats, false), bytesOf<float>(floats, true)},
      {"f8", floats, bytesOf<double>(floats, false), bytesOf<double>(floats, true)},
      {"i1", ints, bytesOf<std::int8_t>(ints, false), ""},
      {"i2", ints, bytesOf<std::int16_t>(ints, false), bytesOf<std::int16_t>(ints, true)},
      {"i4", ints, bytesOf<std::int32_t>(ints, false), bytesOf<std::int32_t>(ints, true)},
      {"i8", ints, bytesOf<std::int64_t>(ints, false), bytesOf<std::int64_t>(ints, true)},
      {"u1", uints, bytesOf<std::uint8_t>(uints, false), ""},
      {"u2", uints, bytesOf<std::uint16_t>(uints, false), bytesOf<std::uint16_t>(uints, true)},
      {"u4", uints, bytesOf<std::uint32_t>(uints, false), bytesOf<std::uint32_t>(uints, true)},
      {"u8", uints, bytesOf<std::uint64_t>(uints, false), bytesOf<std::uint64_t>(uints, true)},
  };
  for (const Type& t : types) {
    const std::string n = std::to_string(t.values.size());
    for (const std::string& shape : {"(" + n + ",)", "(" + n + ", 1)", "(1, " + n + ")"}) {
      std::vector<std::pair<std::string, std::string>> orders = {{"<", t.little}};
      if (t.big.empty()) orders = {{"|", t.little}};  // one byte has no order
      if (!t.big.empty()) orders.push_back({">", t.big});
      for (const auto& [order, data] : orders) {
        const std::string descr = order + t.descr;
        db.write("r.npy",
                 npyBytes("{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }", data));
        RecordingPlace place;
        place.file = path.c_str();
        RecordingReader reader(place);
        expectSameValues(readAll(reader, 4), t.values, descr + " " + shape);
      }
    }
  }
  // Version 2 of the format, blanks in the dict, and a name that is not .npy:
  // the magic bytes tell.
  const std::vector<double> d = {0.1, 1e300, -7};
  db.write("ECG.NPY", npyBytes("{'descr':'<f8','fortran_order':False,'shape':( 3 ,)}", rawOf(d), 2));
  db.write("ecg.data", npyBytes("{'descr':'<f8','fortran_order':True,'shape':(3, 1)}", rawOf(d)));
  for (const char* name : {"ECG.NPY", "ecg.data"}) {
    const std::string file = (db.path() / name).string();
    RecordingPlace place;
    place.file = file.c_str();
    RecordingReader reader(place);
    expectSameValues(readAll(reader, 2), d, name);
  }
}

// One column of an array of rows, in C or Fortran order, of a few types: the
// column's values, read in reads of any size, after passing over any number
// of them, with rows narrower and wider than the reader's block of rows; the
// bytes gone through are the whole file's at the end.
TEST(NpyFile, AColumnOfAnArrayOfRowsIsReadInEitherOrder) {
  TempFolder db;
  const std::string path = (db.path() / "r.npy").string();
  struct Shape {
    std::size_t rows, columns;
  };
  for (const Shape& shape : {Shape{1, 1}, Shape{40, 1}, Shape{37, 3}, Shape{3, 200000}}) {
    // Value (r, c) is r * 7 - c, a missing value at (5, 1).
    std::vector<double> rowMajor, columnMajor;
    const auto value = [](std::size_t r, std::size_t c) {
      return r == 5 && c == 1 ? kNaN : static_cast<double>(r) * 7 - static_cast<double>(c);
    };
    for (std::size_t r = 0; r < shape.rows; ++r) {
      for (std::size_t c = 0; c < shape.columns; ++c) rowMajor.push_back(value(r, c));
    }
    for (std::size_t c = 0; c < shape.columns; ++c) {
      for (std::size_t r = 0; r < shape.rows; ++r) columnMajor.push_back(value(r, c));
    }
    const std::string dims = "(" + std::to_string(shape.rows) + ", " + std::to_string(shape.columns) + ")";
    for (const bool fortran : {false, true}) {
      const std::vector<double>& order = fortran ? columnMajor : rowMajor;
      const std::vector<std::pair<std::string, std::string>> types = {{"<f8", bytesOf<double>(order, false)},
                                                                      {">f4", bytesOf<float>(order, true)}};
      for (const auto& [descr, data] : types) {
        db.write("r.npy", npyBytes("{'descr': '" + descr + "', 'fortran_order': " + (fortran ? "True" : "False") +
                                       ", 'shape': " + dims + ", }",
                                   data));
        const auto bytes = static_cast<std::uint64_t>(std::filesystem::file_size(path));
        for (const std::size_t c : {std::size_t{1}, shape.columns / 2 + 1, shape.columns}) {
          std::vector<double> want;
          for (std::size_t r = 0; r < shape.rows; ++r) want.push_back(value(r, c - 1));
          for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
            for (const std::size_t from : {std::size_t{0}, std::size_t{2}}) {
              const std::string what = descr + " " + dims + (fortran ? " F" : " C") + " column " + std::to_string(c) +
                                       " block " + std::to_string(block) + " from " + std::to_string(from);
              NpyFile file(path, static_cast<std::int64_t>(c));
              EXPECT_EQ(file.count(), shape.rows) << what;
              const std::size_t passed = file.skip(from);
              std::vector<double> got;
              while (file.read(got, block) == block) {
              }
              expectSameValues(got, std::vector<double>(want.begin() + static_cast<std::ptrdiff_t>(passed), want.end()),
                               what);
              EXPECT_EQ(file.bytesRead(), bytes) << what;
            }
          }
        }
      }
    }
  }
}

// The descriptor the process holds open on `path`, -1 when none.
int openDescriptorOf(const std::string& path) {
  const std::string wanted = std::filesystem::canonical(path).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == wanted) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// A read that fails in the middle of a recording, text or .npy, is a file
// error with the system's reason: its descriptor is made a directory's after
// the first values, so the next read gets EISDIR.
TEST(RecordingReaders, AReadFailingInTheMiddleOfTheFileIsAFileError) {
  TempFolder db;
  db.write("r.txt", "1\n2\n3\n4\n5\n6\n7\n8\n");
  const std::vector<double> values = {1, 2, 3, 4, 5, 6, 7, 8};
  db.write("r.npy", npyBytes("{'descr': '<f8', 'fortran_order': False, 'shape': (8,), }", rawOf(values)));
  for (const char* name : {"r.txt", "r.npy"}) {
    SCOPED_TRACE(name);
    const std::string path = (db.path() / name).string();
    const bool npy = std::string(name) == "r.npy";
    std::unique_ptr<RecordingText> text;
    std::unique_ptr<NpyFile> file;
    if (npy) {
      file = std::make_unique<NpyFile>(path);
    } else {
      text = std::make_unique<RecordingText>(path, "recording", 2);
    }
    const auto read = [&](std::vector<double>& out) { return npy ? file->read(out, 1) : text->read(out, 1); };
    std::vector<double> got;
    ASSERT_EQ(read(got), 1u);
    const int fd = openDescriptorOf(path);
    ASSERT_GE(fd, 0);
    const int folder = ::open(db.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::dup2(folder, fd), fd);
    ::close(folder);
    try {
      while (read(got) == 1) {
      }
      ADD_FAILURE() << "no error";
    } catch (const VintrelError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read recording \"" + path + "\": Is a directory");
      EXPECT_EQ(e.kind(), ErrorKind::kFile);
      EXPECT_EQ(e.systemError(), EISDIR);
    }
  }
}

TEST(NpyFile, RejectsWhatIsNoArrayOfNumbersInARowOrColumn) {
  TempFolder db;
  const std::string path = (db.path() / "r.npy").string();
  const std::string four(16, '\0');
  const std::string kTypes =
      "a recording holds floats ('<f2', '<f4', '<f8') or integers ('<i1' to '<i8', '<u1' to '<u8'), in either byte "
      "order";
  const std::string kShapes = "a recording is an array of shape (N,), (N, 1) or (1, N)";
  struct Case {
    std::string bytes;
    std::string error;
    std::int64_t column = 0;  // --column N
  };
  const std::vector<Case> cases = {
      {"hello", path + ": not an .npy file (no \\x93NUMPY magic)"},
      {npyBytes("{'descr': '<c8', 'fortran_order': False, 'shape': (2,), }", four),
       path + ": array type '<c8' is not supported: " + kTypes},
      {npyBytes("{'descr': '|b1', 'fortran_order': False, 'shape': (4,), }", four),
       path + ": array type '|b1' is not supported: " + kTypes},
      {npyBytes("{'descr': '<U3', 'fortran_order': False, 'shape': (1,), }", four),
       path + ": array type '<U3' is not supported: " + kTypes},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), }", four),
       path + ": shape (2, 2) holds 2 columns: " + kShapes + "; choose one column with --column N, 1 to 2"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 0), }", ""),
       path + ": shape (2, 0) is not supported: " + kShapes},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 1, 4), }", four),
       path + ": shape (1, 1, 4) is not supported: " + kShapes},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (), }", four),
       path + ": shape () is not supported: " + kShapes},
      {npyBytes("{'descr': '<f2', 'fortran_order': False, 'shape': (2,), }", std::string("\x00\x3c\x00\x7c", 4)),
       path + ": value 1 is infinite"},
      {npyBytes("{'descr': '<f8', 'fortran_order': False, 'shape': (3,), }", four),
       path + ": the file ends after 2 values; its header says 3"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2,), }",
                rawOf(std::vector<float>{1, std::numeric_limits<float>::infinity()})),
       path + ": value 1 is infinite"},
      // Lengths that pass 64 bits, or whose bytes do, over 400 values: never
      // read as a shorter or an empty recording.
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (18446744073709551636,), }",
                std::string(1600, '\0')),
       path + ": the shape in the .npy header has a length above 18446744073709551615"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (18446744073709551616,), }",
                std::string(1600, '\0')),
       path + ": the shape in the .npy header has a length above 18446744073709551615"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (4611686018427387904,), }", std::string(1600, '\0')),
       path + ": the shape (4611686018427387904,) of the .npy header holds more bytes than a file can"},
      {npyBytes("{'descr': '<f8', 'fortran_order': False, 'shape': (2305843009213693952,), }", std::string(1600, '\0')),
       path + ": the shape (2305843009213693952,) of the .npy header holds more bytes than a file can"},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2305843009213693952,), }", std::string(1600, '\0')),
       path + ": the file ends after 400 values; its header says 2305843009213693952"},
      // A column: its own values checked, named by row and column; the whole
      // array must be held.
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), }",
                rawOf(std::vector<float>{1, 2, std::numeric_limits<float>::infinity(), 4})),
       path + ": value 1 of column 1 is infinite", 1},
      {npyBytes("{'descr': '<f4', 'fortran_order': True, 'shape': (2, 2), }",
                rawOf(std::vector<float>{1, 2, 3, -std::numeric_limits<float>::infinity()})),
       path + ": value 1 of column 2 is infinite", 2},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), }", rawOf(std::vector<float>{1, 2, 3})),
       path + ": the file ends after 3 values; its header says 4", 1},
      {npyBytes("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 1, 4), }", four),
       path + ": shape (1, 1, 4) is not supported: " + kShapes, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    db.write("r.npy", c.bytes);
    RecordingPlace place;
    place.file = path.c_str();
    place.column = c.column;
    EXPECT_EQ(errorOf([&] {
                RecordingReader reader(place);
                readAll(reader, 10);
              }),
              c.error);
  }
}

TEST(RecordingReader, PagesAreOneTextSplitAnywhere) {
  // The same values cut into pages at every offset of the text read the same.
  // One value a line, and one row.
  for (const std::string text : {"1\n2\n3\n4\n\nnan\n6\r\n-7e0\n8\n9\n", "1,2 3,,5\t6 nan 8 9,10"}) {
    const std::vector<double> want = text[1] == '\n' ? std::vector<double>{1, 2, 3, 4, kNaN, 6, -7, 8, 9}
                                                     : std::vector<double>{1, 2, 3, kNaN, 5, 6, kNaN, 8, 9, 10};
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      // A cut inside a number would change the values: cut only at separators.
      // A cut inside a token, or between two commas, would change the values:
      // the end of a page separates.
      const auto separates = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == ','; };
      if (cut > 0 && cut < text.size() && !separates(text[cut - 1]) && !separates(text[cut])) continue;
      if (cut > 0 && cut < text.size() && text[cut - 1] == ',' && text[cut] == ',') continue;
      TempFolder db;
      db.write("TS0.txt", text.substr(0, cut));
      db.write("TS1.txt", text.substr(cut));
      const std::string folder = db.prefix();
      RecordingPlace place;
      place.folder = folder.c_str();
      place.numPages = 2;
      RecordingReader reader(place);
      expectSameValues(readAll(reader, 3), want, "cut at " + std::to_string(cut));
      EXPECT_EQ(reader.bytesRead(), text.size());
    }
  }
}

TEST(RecordingReader, AMissingPageNamesTheFolderHint) {
  TempFolder db;
  db.write("TS0.txt", "1 2 3\n");
  const std::string folder = db.path().string();  // no trailing '/'
  RecordingPlace place;
  place.folder = folder.c_str();
  place.numPages = 1;
  // The reader is built outside errorOf, so building it must succeed even though the page cannot
  // be opened; the error is due at the first read. Without the '/', the page name is the folder
  // name run together with "TS0.txt", which lies beside the folder and not in it.
  RecordingReader reader(place);
  EXPECT_EQ(errorOf([&] { readAll(reader, 4); }), "cannot open page file \"" + folder +
                                                      "TS0.txt\": No such file or directory; the folder \"" + folder +
                                                      "\" exists: end -f with '/', as in -f " + folder + "/");
}

// Mean and deviation of the window at x[at .. at+n-1], directly in long double.
void directStats(const std::vector<double>& x, std::size_t at, std::size_t n, long double& mean, long double& sd) {
  // Two passes, the mean first and then the squared distances from it, so large squares are not
  // subtracted from each other. The divisor is n and not n - 1: for 1, 2, 3 the mean is 2 and the
  // deviation is the root of 2/3.
  long double s = 0;
  for (std::size_t j = 0; j < n; ++j) s += x[at + j];
  mean = s / n;
  long double m2 = 0;
  for (std::size_t j = 0; j < n; ++j) m2 += (x[at + j] - mean) * (x[at + j] - mean);
  sd = std::sqrt(m2 / n);
}

TEST(WindowSums, RunningSumsMatchTheDirectComputation) {
  // Data on which plain running sums lose every digit: a high level with a
  // small wiggle, spikes that leave the window, a long random walk.
  std::vector<std::pair<std::string, std::vector<double>>> data;
  {
    std::vector<double> x = testing::randomWalk(3000, 1);
    // Squares of these samples lie near 1e16, where neighbouring doubles are 2 apart, so a plain
    // sum of squares has no room for a wiggle scaled by 1e-3.
    for (double& v : x) v = 1e8 + v * 1e-3;
    data.emplace_back("level 1e8, wiggle 1e-3", x);
  }
  {
    std::vector<double> x = testing::randomWalk(3000, 2);
    // A spacing of 97 exceeds the longest window, 64, so a window holds at most one spike, and
    // each spike has to leave the sums again without a trace. Its square, 1e24, would swamp the
    // small samples that follow.
    for (std::size_t i = 0; i < x.size(); i += 97) x[i] = 1e12;
    data.emplace_back("spikes of 1e12", x);
  }
  data.emplace_back("random walk", testing::randomWalk(200000, 3));
  for (const auto& [name, x] : data) {
    for (const std::size_t L : {std::size_t{2}, std::size_t{16}, std::size_t{64}}) {
      WindowSums sums;
      for (std::size_t j = 0; j < L; ++j) sums.enter(x[j]);
      for (std::size_t at = 0; at + L <= x.size(); ++at) {
        // The first window was filled before the loop. Later ones drop the oldest sample before
        // taking the new one, so the sums never hold more than L: with L = 2, at = 1 removes x[0]
        // and adds x[2].
        if (at > 0) {
          sums.leave(x[at - 1]);
          sums.enter(x[at + L - 1]);
        }
        // The sums ask for a fresh start through restartWanted(), and the caller has to do it,
        // because only the caller still has the samples. It comes after the slide and before
        // mean() and deviation() are read, and enters the L samples of the current window.
        if (sums.restartWanted()) {
          sums.clear();
          for (std::size_t j = 0; j < L; ++j) sums.enter(x[at + j]);
        }
        long double mean, sd;
        directStats(x, at, L, mean, sd);
        const auto n = static_cast<std::int64_t>(L);
        // The bound is relative to the mean; 1e-300 keeps it above zero when the mean is 0.
        ASSERT_NEAR(sums.mean(n), static_cast<double>(mean), 1e-14 * std::fabs(static_cast<double>(mean)) + 1e-300)
            << name << " L=" << L << " at " << at;
        // The second term allows for a deviation that is tiny beside the level: at 1e8 it permits
        // an error of about 1e-7.
        ASSERT_NEAR(sums.deviation(n), static_cast<double>(sd),
                    1e-9 * static_cast<double>(sd) + 1e-15 * std::fabs(static_cast<double>(mean)))
            << name << " L=" << L << " at " << at;
      }
    }
  }
}

TEST(WindowSums, FlatWindowsHaveDeviationZeroAndNeverNaN) {
  for (const double level : {0.0, 1.0, -3.5, 1e6, 1e30, 1e-30}) {
    WindowSums sums;
    for (int j = 0; j < 8; ++j) sums.enter(level);
    // A spike passes through and leaves: the window is flat again.
    sums.leave(level);
    // At 1e15 the spike is so large that adding 1e-30, or even 1e-3, to it in a double changes
    // nothing. The small levels therefore test whether the sums keep what the spike would
    // otherwise absorb.
    sums.enter(1e15);
    sums.leave(1e15);
    sums.enter(level);
    // The zero must be exact, since a tiny remainder would turn a flat window into noise and a
    // negative one would give NaN under the root. restartWanted() is not consulted here, so
    // leave() and enter() have to reach it by themselves.
    EXPECT_EQ(sums.deviation(8), 0.0) << level;
    EXPECT_TRUE(isFlat(sums.mean(8), sums.deviation(8))) << level;
  }
  // Flatness is judged relative to the mean, and these two calls fix the limit between 5e-7 and
  // 2e-6 of it.
  EXPECT_TRUE(isFlat(1e6, 0.5e0));   // a wiggle of 5e-7 of the level
  EXPECT_FALSE(isFlat(1e6, 2.0));    // 2e-6 of it
  EXPECT_FALSE(isFlat(0.0, 1e-30));  // a tiny signal about 0 is a signal
}

// The windows of `x` made by a WindowSource with `perBlock` windows a block,
// read from pages cut at `cuts`, all blocks together.
testing::ReferenceWindows sourceWindows(const std::vector<double>& x, const WindowShape& shape, std::size_t perBlock,
                                        std::size_t pages, GlobalIndex& made, std::size_t& blocks) {
  TempFolder db;
  for (std::size_t p = 0; p < pages; ++p) {
    std::string text;
    // The end of one page is computed by the same formula as the start of the next, so no sample
    // is lost or written twice. Windows reach across the page ends: 300 samples in 3 pages break
    // at 100 and 200.
    for (std::size_t i = x.size() * p / pages; i < x.size() * (p + 1) / pages; ++i) {
      char buf[64];
      // Nine significant digits are enough to bring any float back exactly. NaN gets a fixed
      // spelling below, because printf may print it in other forms, such as with a sign.
      std::snprintf(buf, sizeof buf, "%.9g\n", x[i]);
      text += std::isnan(x[i]) ? std::string("nan\n") : std::string(buf);
    }
    db.write("TS" + std::to_string(p) + ".txt", text);
  }
  const std::string folder = db.prefix();
  RecordingPlace place;
  place.folder = folder.c_str();
  place.numPages = static_cast<std::int64_t>(pages);
  RecordingReader reader(place);
  WindowSource source(reader, shape, perBlock);
  testing::ReferenceWindows out;
  PageContainer page;
  std::vector<GlobalIndex> ids;
  blocks = 0;
  // Each call refills `page` and `ids`, so their content is copied out before the next one.
  while (source.next(page, ids)) {
    ++blocks;
    EXPECT_EQ(page.size(), ids.size());
    EXPECT_EQ(page.width(), shape.length);
    for (std::size_t i = 0; i < page.size(); ++i) {
      out.ids.push_back(ids[i]);
      out.values.emplace_back(page.series(i), page.series(i) + shape.length);
    }
  }
  // Both counts run on with next(), so they are final only after it has returned false.
  out.skipped = source.skipped();
  made = source.windowsMade();
  return out;
}

TEST(WindowSource, WindowsMatchTheDirectComputation) {
  // A random walk with a flat stretch, a missing value and a run of them.
  std::vector<double> x = testing::randomWalk(300, 7, 50);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(x[i]);  // the text holds floats
  for (std::size_t i = 100; i < 140; ++i) x[i] = 2.5;
  x[170] = kNaN;
  for (std::size_t i = 230; i < 236; ++i) x[i] = kNaN;
  struct Case {
    std::int64_t L, S;
    bool znorm;
    std::size_t perBlock, pages;
  };
  const std::vector<Case> cases = {
      {8, 1, true, 0, 1}, {8, 1, true, 7, 3}, {16, 3, true, 5, 2},   {16, 16, true, 4, 1},
      {5, 9, true, 3, 4}, {2, 1, true, 1, 1}, {32, 1, false, 10, 5}, {300, 1, true, 4, 2},
  };
  for (const Case& c : cases) {
    const std::string what = "L=" + std::to_string(c.L) + " S=" + std::to_string(c.S) +
                             " znorm=" + std::to_string(c.znorm) + " block=" + std::to_string(c.perBlock);
    WindowShape shape{c.L, c.S, c.znorm};
    GlobalIndex made = 0;
    std::size_t blocks = 0;
    const testing::ReferenceWindows got = sourceWindows(x, shape, c.perBlock, c.pages, made, blocks);
    const testing::ReferenceWindows want = testing::referenceWindows(x, c.L, c.S, c.znorm);
    EXPECT_EQ(made, windowCount(static_cast<std::int64_t>(x.size()), shape)) << what;
    EXPECT_EQ(got.skipped, want.skipped) << what;
    ASSERT_EQ(got.ids, want.ids) << what;
    for (std::size_t w = 0; w < got.ids.size(); ++w) {
      for (std::size_t j = 0; j < static_cast<std::size_t>(c.L); ++j) {
        ASSERT_NEAR(got.values[w][j], want.values[w][j], 2e-6 * (1 + std::fabs(want.values[w][j])))
            << what << " window " << got.ids[w] << " value " << j;
      }
    }
    if (c.perBlock > 0 && made > 0) {
      EXPECT_EQ(blocks, static_cast<std::size_t>((made + c.perBlock - 1) / c.perBlock)) << what;
    }
  }
  // Not even one window: the recording is too short, which is an error.
  GlobalIndex made = 0;
  std::size_t blocks = 0;
  EXPECT_EQ(errorOf([&] {
              sourceWindows(x, WindowShape{301, 1, true}, 4, 2, made, blocks);
            }),
            "window 301 is longer than the recording (300 samples)");
}

TEST(WindowSource, FlatWindowsAreZeroSoTheirDistancesAreZeroAndRootL) {
  // Windows 0..3 lie in the flat stretch, the later ones on a ramp.
  std::vector<double> x(12, 4.0);
  // Samples 0 to 7 are 4 and samples 8 to 11 are 8, 9, 10, 11. Of the 12 - 5 + 1 = 8 windows,
  // number 3 ends at sample 7 and is the last flat one; number 4 already takes in sample 8.
  for (std::size_t i = 8; i < x.size(); ++i) x[i] = static_cast<double>(i);
  GlobalIndex made = 0;
  std::size_t blocks = 0;
  const testing::ReferenceWindows w = sourceWindows(x, WindowShape{5, 1, true}, 0, 1, made, blocks);
  ASSERT_EQ(w.ids.size(), 8u);
  const auto dist = [&](std::size_t a, std::size_t b) {
    double s = 0;
    for (std::size_t j = 0; j < 5; ++j) s += (w.values[a][j] - w.values[b][j]) * (w.values[a][j] - w.values[b][j]);
    return std::sqrt(s);
  };
  EXPECT_EQ(dist(0, 3), 0.0);                     // two flat windows
  // The deviation divides by the length, so the squares of a normalized window of 5 add up to 5. A
  // flat window is all zeros, which puts it at the root of 5 from any window that is not flat.
  EXPECT_NEAR(dist(0, 5), std::sqrt(5.0), 1e-6);  // flat and not flat
  EXPECT_NEAR(dist(3, 7), std::sqrt(5.0), 1e-6);
  for (const auto& v : w.values) {
    for (const double z : v) EXPECT_FALSE(std::isnan(z));
  }
}

TEST(WindowSource, PlainValuesOutsideTheFloatRangeAreAnError) {
  TempFolder db;
  const std::vector<double> d = {1, 2, 1e300, 4};
  db.write("r.npy", npyBytes("{'descr': '<f8', 'fortran_order': False, 'shape': (4,), }", rawOf(d)));
  const std::string path = (db.path() / "r.npy").string();
  RecordingPlace place;
  place.file = path.c_str();
  RecordingReader reader(place);
  WindowSource source(reader, WindowShape{2, 1, false});
  PageContainer page;
  std::vector<GlobalIndex> ids;
  // The reader passes 1e300 on as a double, so the refusal comes from the source, when it needs
  // the sample as a float for a plain window. Sample 2, counted from 0, is first met in window 1.
  EXPECT_EQ(errorOf([&] { source.next(page, ids); }),
            "sample 2 of the recording, 1e+300, lies outside the range of a 32-bit float, in which --znorm 0 "
            "compares values");
}

// Marks of a text recording, taken while counting it: a reader that skips to
// any sample from the last mark before it reads the values, and meets the
// errors, of a reader that read everything before, across pages, lines,
// commas and empty fields.
TEST(RecordingReader, MarksLetAReaderGoOnWithoutReadingTheStart) {
  TempFolder db;
  struct Recording {
    std::vector<std::pair<std::string, std::string>> files;
    std::int64_t column = 0;
    const char* columnName = nullptr;
    std::int64_t pages = 3;
    std::size_t values = 28;
  };
  std::vector<Recording> recordings = {
      // Pages of one row, one value a line and a one-value CSV after a header.
      {{{"TS0.txt", "1 2, 3,,5\t6 7 ,8,,9,10,"},
        {"TS1.txt", ",11\r\n\n12\r\nnan\n13\n"},
        {"TS2.txt", "14\n15\n16,\n,17\n18\n19\n20\n21\n22\n23\n24\n25\n26\n"}}},
      // Columns: the second by its header's name in one page, then the first
      // by number in three.
      {{{"TS0.txt", "\xEF\xBB\xBFtime,value\n0,1\n1,2\n2,\n3,4\n\n4, 5\n5,6\n6,7\n7,8\n8,9\n9,10\n"},
        {"TS1.txt",
         "11 0\n12 0\nnan 0\n14 0\n15 0\n16 0\n17 0\n18 0\n19 0\n20 0\n21 0\n22 0\n23 0\n24 0\n25 0\n26 0\n"},
        {"TS2.txt", "27,0\n"}},
       0,
       "value",
       1,
       10},
  };
  recordings.push_back(recordings[1]);
  recordings[2].column = 1;
  recordings[2].columnName = nullptr;
  recordings[2].pages = 3;
  recordings[2].values = 27;
  for (const Recording& rec : recordings) {
    for (const auto& [name, text] : rec.files) db.write(name, text);
    const std::string folder = db.prefix();
    WindowMode mode;
    mode.place.folder = folder.c_str();
    mode.place.numPages = rec.pages;
    mode.place.column = rec.column;
    mode.place.columnName = rec.columnName;
    mode.shape = WindowShape{2, 1, true};
    std::vector<double> all;
    RecordingReader plain(mode.place);
    while (plain.read(all, 4) == 4) {
    }
    ASSERT_EQ(all.size(), rec.values);
    for (const std::int64_t every : {1, 3, 5}) {
      std::vector<RecordingMark> marks;
      EXPECT_EQ(recordingWindows(mode, &marks, every), static_cast<GlobalIndex>(all.size()) - 1) << every;
      EXPECT_EQ(marks.size(), all.size() / static_cast<std::size_t>(every)) << every;
      RecordingPlace place = mode.place;
      place.marks = std::make_shared<const std::vector<RecordingMark>>(marks);
      for (std::size_t from = 0; from <= all.size(); ++from) {
        RecordingReader reader(place);
        EXPECT_EQ(reader.skip(from), from) << every << " from " << from;
        std::vector<double> rest;
        while (reader.read(rest, 3) == 3) {
        }
        ASSERT_EQ(rest.size(), all.size() - from) << every << " from " << from;
        for (std::size_t i = 0; i < rest.size(); ++i) {
          EXPECT_TRUE(rest[i] == all[from + i] || (std::isnan(rest[i]) && std::isnan(all[from + i])))
              << every << " from " << from << " value " << i;
        }
      }
    }
  }
  // A bad value, or a line of two values, after the last mark is named at its line.
  WindowMode mode;
  const std::string folder = db.prefix();
  mode.place.folder = folder.c_str();
  mode.place.numPages = 3;
  mode.shape = WindowShape{2, 1, true};
  db.write("TS0.txt", "1\n2\n3\n4\n5\n");
  db.write("TS1.txt", "6\n");
  for (const auto& [text, error] :
       {std::pair{"14\n15\n16\n17\nx2\n", folder + "TS2.txt:5: bad value \"x2\": not a decimal number"},
        std::pair{"14\n15\n16\n17\n18 19\n",
                  folder + "TS2.txt:5: 2 values on the line, one on each line before: a recording is one value a "
                           "line, or one row; choose one column with --column N, 1 to 2"}}) {
    db.write("TS2.txt", text);
    std::vector<RecordingMark> marks;
    EXPECT_EQ(errorOf([&] { recordingWindows(mode, &marks, 4); }), error);
    RecordingPlace place = mode.place;
    place.marks = std::make_shared<const std::vector<RecordingMark>>(marks);
    RecordingReader reader(place);
    EXPECT_EQ(errorOf([&] { reader.skip(26); }), error);
  }
}

// The blocks one share of the windows makes: per block its number and the
// window indices and values in it.
struct SharePart {
  std::int64_t block;
  std::vector<GlobalIndex> ids;
  std::vector<std::vector<float>> values;
};

std::vector<SharePart> shareParts(const RecordingPlace& place, const WindowShape& shape, std::size_t perBlock,
                                  GlobalIndex first, GlobalIndex last, GlobalIndex& skipped, GlobalIndex& made) {
  RecordingReader reader(place);
  WindowSource source(reader, shape, perBlock);
  // The range is set before the first next(); `last` is exclusive, and kNoIndex leaves it open.
  source.onlyWindows(first, last);
  std::vector<SharePart> parts;
  PageContainer page;
  std::vector<GlobalIndex> ids;
  for (;;) {
    // The block number is asked for before next(), which moves windowsMade() on. With 7 windows a
    // block and first = 10, the first part ends at window 13, windowsMade() becomes 4, and the
    // next question is about window 14. At the end the number is computed once too often and
    // dropped.
    const std::int64_t block = source.blockOf(first + source.windowsMade());
    if (!source.next(page, ids)) break;
    SharePart part{block, ids, {}};
    for (std::size_t i = 0; i < page.size(); ++i)
      part.values.emplace_back(page.series(i), page.series(i) + shape.length);
    parts.push_back(std::move(part));
  }
  skipped = source.skipped();
  made = source.windowsMade();
  return parts;
}

// The windows divided among ranks: each share makes its run of windows in
// parts of the blocks of one source of all windows, from a text read through
// or an .npy file passed over, and the shares together make what one does.
TEST(WindowSource, SharesMakeThePartsOfTheBlocksOfOneSource) {
  std::vector<double> x = testing::randomWalk(200, 3, 10);
  for (double& v : x) v = static_cast<float>(v);
  // One missing sample spoils every window over it, for length 8 and step 1 windows 50 to 57, so
  // the skipped counts of the shares have something to add up.
  x[57] = kNaN;
  TempFolder db;
  std::string text;
  for (const double v : x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g\n", v);
    text += std::isnan(v) ? std::string("nan\n") : std::string(buf);
  }
  // Cuts just after a line feed, so no number is split between the pages.
  const std::size_t cut = text.find('\n', 700) + 1;
  db.write("TS0.txt", text.substr(0, cut));
  db.write("TS1.txt", text.substr(cut));
  db.write("r.npy", testing::npyOfDoubles(x));
  const std::string folder = db.prefix();
  const std::string npy = (db.path() / "r.npy").string();
  RecordingPlace pages;
  pages.folder = folder.c_str();
  pages.numPages = 2;
  RecordingPlace file;
  file.file = npy.c_str();
  for (const RecordingPlace& place : {pages, file}) {
    for (const WindowShape& shape : {WindowShape{8, 1, true}, WindowShape{5, 3, false}, WindowShape{4, 9, true}}) {
      const std::size_t perBlock = 7;
      GlobalIndex skipped = 0;
      GlobalIndex made = 0;
      const std::vector<SharePart> whole = shareParts(place, shape, perBlock, 0, kNoIndex, skipped, made);
      const GlobalIndex windows = windowCount(static_cast<std::int64_t>(x.size()), shape);
      ASSERT_EQ(made, windows);
      // Length 4 and step 9 give 22 windows, fewer than 40 ranks, so some shares are empty there
      // and have to yield no parts.
      for (const int ranks : {2, 3, 5, 40}) {
        const std::string what = std::string(place.file ? "npy" : "text") + " L=" + std::to_string(shape.length) +
                                 " S=" + std::to_string(shape.step) + " ranks=" + std::to_string(ranks);
        std::vector<SharePart> joined;  // the parts of all shares, one block's parts joined
        GlobalIndex allSkipped = 0;
        for (int k = 0; k < ranks; ++k) {
          const PageShare share = pageShareOf(windows, k, ranks);
          GlobalIndex shareSkipped = 0;
          GlobalIndex shareMade = 0;
          // The last share gets an open end, so it reads on to the end of the recording, yet it
          // must still make just share.last - share.first windows.
          const GlobalIndex last = k + 1 == ranks ? kNoIndex : share.last;
          for (SharePart& part : shareParts(place, shape, perBlock, share.first, last, shareSkipped, shareMade)) {
            for (const GlobalIndex id : part.ids) {
              EXPECT_TRUE(id >= share.first && id < share.last) << what << " window " << id;
            }
            // Shares come in ascending order, so a block divided between them appears as
            // neighbouring parts with one number. Comparing with the last entry alone is enough,
            // also when a block spans more than two shares.
            if (!joined.empty() && joined.back().block == part.block) {
              joined.back().ids.insert(joined.back().ids.end(), part.ids.begin(), part.ids.end());
              joined.back().values.insert(joined.back().values.end(), part.values.begin(), part.values.end());
            } else {
              joined.push_back(std::move(part));
            }
          }
          EXPECT_EQ(shareMade, share.last - share.first) << what << " share " << k;
          allSkipped += shareSkipped;
        }
        EXPECT_EQ(allSkipped, skipped) << what;
        ASSERT_EQ(joined.size(), whole.size()) << what;
        for (std::size_t b = 0; b < whole.size(); ++b) {
          EXPECT_EQ(joined[b].block, whole[b].block) << what;
          EXPECT_EQ(joined[b].ids, whole[b].ids) << what << " block " << b;
          // No tolerance is given: a share that starts in mid-recording must arrive at the same
          // floats as a source that began at sample 0.
          EXPECT_EQ(joined[b].values, whole[b].values) << what << " block " << b;
        }
      }
    }
  }
}

// Every sample is read by the source of some share: the one before a gap
// between windows reads it, the next passes over it.
TEST(WindowSource, AShareReadsTheSamplesUpToTheNextSharesFirstWindow) {
  TempFolder db;
  std::vector<double> x(30, 1.0);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i % 7);
  x[13] = std::numeric_limits<double>::infinity();  // between window 2 (samples 10, 11) and window 3 (15, 16)
  db.write("r.npy", testing::npyOfDoubles(x));
  const std::string path = (db.path() / "r.npy").string();
  RecordingPlace place;
  place.file = path.c_str();
  const WindowShape shape{2, 5, true};
  GlobalIndex skipped = 0;
  GlobalIndex made = 0;
  const std::string infinite = path + ": value 13 is infinite";
  EXPECT_EQ(errorOf([&] { shareParts(place, shape, 0, 0, kNoIndex, skipped, made); }), infinite);
  // Windows 0 to 2 need samples only up to 11, but this share also reads the gap up to sample 15,
  // where window 3 starts, and so meets the infinity.
  EXPECT_EQ(errorOf([&] { shareParts(place, shape, 0, 0, 3, skipped, made); }), infinite);
  // This share passes over the first 15 samples without checking them. Its windows 3, 4 and 5 come
  // in one block.
  EXPECT_EQ(shareParts(place, shape, 0, 3, kNoIndex, skipped, made).size(), 1u);
  EXPECT_EQ(made, 3);
  // An empty share reads nothing.
  EXPECT_TRUE(shareParts(place, shape, 0, 3, 3, skipped, made).empty());
}

}  // namespace
}  // namespace vintrel
