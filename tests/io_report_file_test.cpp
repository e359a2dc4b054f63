// Report files: numbers as a stream writes them, lines written in bursts, and
// a commit that replaces every previous file or none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/types.h"
#include "io/report_file.h"
#include "support/blackbox.h"
#include "support/error_text.h"

namespace vintrel {
namespace {

// What a default std::ostringstream writes for `values`, one a line.
template <class T>
std::string streamed(const std::vector<T>& values) {
  // A fresh stream keeps the default format, six significant digits with trailing zeros dropped,
  // so 1234567.0f comes out as 1.23457e+06 and 100.0f as 100.
  std::ostringstream out;
  for (const T& v : values) out << v << '\n';
  return out.str();
}

// The same values through a ReportFile, one a line, so that the result can be compared with
// streamed() as a whole string. The values go in with the type T they have, which picks the
// operator<< under test.
template <class T>
std::string reported(const testing::TempFolder& db, const std::string& name, const std::vector<T>& values) {
  {
    ReportFile out(db.prefix() + name);
    for (const T& v : values) {
      out << v;
      out.endLine();
    }
    // Committed inside the block, while the ReportFile still exists; only then is the text looked
    // for under its final name.
    commitReports();
  }
  return db.read(name);
}

TEST(ReportNumbers, WrittenAsAStreamWritesThem) {
  testing::TempFolder db;
  constexpr float kFloatMax = std::numeric_limits<float>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Values where the notation or the rounding changes: 0.0001f stays fixed but 1e-5f takes an
  // exponent, and 999999.5f rounds up to a seventh digit and so prints as 1e+06. 1e-45f is a
  // denormal, and 16777217.0f is already rounded to 16777216 as a float.
  std::vector<float> floats = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.5f,
                               0.1f,
                               1.0f / 3,
                               123456.0f,
                               1234567.0f,
                               999999.5f,
                               9999995.0f,
                               1e-5f,
                               0.0001f,
                               1e-45f,
                               1.17549435e-38f,
                               kFloatMax,
                               -kFloatMax,
                               16777217.0f,
                               3.14159274f,
                               2.5e10f,
                               -7.25e-3f,
                               100.0f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  // The fixed seed gives the same values on each run, so a mismatch can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 2000; ++i) {
    // Any 32-bit pattern is taken as a float, which spreads the samples over all exponents and
    // both signs instead of crowding them near one size.
    const float f = std::bit_cast<float>(bits(random));
    // Random NaN patterns are left out; the list above already holds one quiet NaN.
    if (!std::isnan(f)) floats.push_back(f);
  }
  // Values of everyday size, which random bit patterns seldom give.
  std::normal_distribution<float> walk(0.0f, 30.0f);
  for (int i = 0; i < 2000; ++i) floats.push_back(walk(random));
  EXPECT_EQ(reported(db, "floats.txt", floats), streamed(floats));

  // 1e300 and 1.2e39 are above the largest float and 4.9e-324 is far below the smallest, so a
  // double that took a detour through float would print as inf or 0 here.
  const std::vector<double> doubles = {0.0,      -0.0,   1e300, -2.5e-300, 4.9e-324,  0.1,     1234567.0,
                                       123456.5, 1.2e39, kInf,  -kInf,     5.0000005, 99999.95};
  EXPECT_EQ(reported(db, "doubles.txt", doubles), streamed(doubles));

  // The smallest int64 has no positive counterpart: a writer that negates first and then prints
  // the digits would overflow on it.
  const std::vector<std::int64_t> ints = {0,
                                          -1,
                                          7,
                                          std::int64_t{1} << 40,
                                          std::numeric_limits<std::int64_t>::max(),
                                          std::numeric_limits<std::int64_t>::min()};
  EXPECT_EQ(reported(db, "ints.txt", ints), streamed(ints));
  // The smallest int is written as a subtraction because 2147483648 does not fit an int, so its
  // negation would not have type int.
  const std::vector<int> small = {0, -2147483647 - 1, 2147483647, 42};
  EXPECT_EQ(reported(db, "small.txt", small), streamed(small));
}

TEST(ReportNumbers, DistancesAndMixedLines) {
  testing::TempFolder db;
  {
    ReportFile out(db.prefix() + "mixed.txt");
    out << GlobalIndex{12} << '\t' << ReportDistance{2.0 / 3} << '\t' << GlobalIndex{-1};
    out.endLine();
    // Above the float range: written from the double, not as inf.
    out << ReportDistance{1.2e39} << ' ' << ReportDistance{std::numeric_limits<double>::infinity()} << " text "
        << std::string("and a string") << ' ' << 'c' << ' ' << true;
    out.endLine();
    commitReports();
  }
  // The distance 2.0 / 3 is cut to six significant digits, 0.666667, and true prints as 1, as on a
  // stream without boolalpha.
  EXPECT_EQ(db.read("mixed.txt"), "12\t0.666667\t-1\n1.2e+39 inf text and a string c 1\n");
}

// Until the commit the lines are in held.txt.tmp, so the test reads that file to see what has been
// written so far. `expected` grows beside the report and is compared whole, which catches a lost,
// doubled or misplaced line.
TEST(ReportLines, HeldLinesAreWrittenOnReleaseAndInOrder) {
  testing::TempFolder db;
  std::string expected;
  {
    ReportFile out(db.prefix() + "held.txt");
    out << "before";
    out.endLine();
    expected += "before\n";
    // The first line is in the file at once; held ones only once released.
    EXPECT_EQ(db.read("held.txt.tmp"), expected);
    out.hold();
    // Enough lines to pass the piece size a few times.
    for (int i = 0; i < 20000; ++i) {
      out << i << ' ' << static_cast<float>(i) / 7;
      out.endLine();
      std::ostringstream line;
      line << i << ' ' << static_cast<float>(i) / 7 << '\n';
      expected += line.str();
    }
    out.release();
    EXPECT_EQ(db.read("held.txt.tmp"), expected);
    // After a release, a finished line must reach the file at once again, as before the hold.
    out << "after";
    out.endLine();
    expected += "after\n";
    EXPECT_EQ(db.read("held.txt.tmp"), expected);
    // This hold is never released: the commit itself has to write the line still waiting.
    out.hold();
    out << "left held at the end";
    out.endLine();
    expected += "left held at the end\n";
    commitReports();
  }
  EXPECT_EQ(db.read("held.txt"), expected);
}

// A rename that fails half way (a temporary removed behind the run's back):
// the outputs renamed before it are put back, one that had no previous file
// is removed again, and no temporary or backup is left.
TEST(ReportCommit, AFailedRenamePutsEveryPreviousFileBack) {
  // The index of the report whose temporary is removed. With 3, the other three come before it,
  // among them new.txt, which must vanish again; with 0, no report comes before the failing one.
  for (const int failing : {0, 1, 2, 3}) {
    SCOPED_TRACE(failing);
    testing::TempFolder db;
    const std::vector<std::string> names = {"a.txt", "b.txt", "new.txt", "d.txt"};
    for (const std::string& name : names) {
      if (name != "new.txt") db.write(name, "previous " + name + "\n");
    }
    // Taken before any report is opened, so it holds no temporary: the comparison at the end
    // checks both the old contents and that no extra file stays.
    const auto before = testing::folderFiles(db);
    {
      // All four reports must be open together when the commit runs. The block ends them before
      // the folder is looked at again.
      std::vector<std::unique_ptr<ReportFile>> reports;
      for (const std::string& name : names) {
        reports.push_back(std::make_unique<ReportFile>(db.prefix() + name));
        *reports.back() << "new " << name;
        reports.back()->endLine();
      }
      // An assertion that stops the test, since with the temporary still there the commit would
      // have no reason to fail.
      ASSERT_EQ(::unlink(reports[failing]->temporaryPath().c_str()), 0);
      EXPECT_EQ(testing::errorOf([] { commitReports(); }),
                "cannot replace report file \"" + db.prefix() + names[failing] + "\": No such file or directory");
    }
    EXPECT_EQ(testing::folderFiles(db), before);
  }
}

TEST(ReportCommit, ReplacesEveryFileAndKeepsNoBackup) {
  testing::TempFolder db;
  db.write("a.txt", "previous\n");
  // The link may be made before its target exists; the target is written next, under its own name.
  std::filesystem::create_symlink(db.path() / "elsewhere.txt", db.path() / "b.txt");
  db.write("elsewhere.txt", "not a report\n");
  {
    ReportFile a(db.prefix() + "a.txt");
    ReportFile b(db.prefix() + "b.txt", "plot file");
    a << "new a";
    a.endLine();
    // No endLine(): the commit must also write an unfinished line, and add no line feed to it.
    b << "new b";
    commitReports();
  }
  // The complete folder, so a leftover temporary or backup fails the comparison too. The text of
  // elsewhere.txt shows that the commit replaced the link and did not write through it.
  const std::map<std::string, std::string> expected = {
      {"a.txt", "new a\n"}, {"b.txt", "new b"}, {"elsewhere.txt", "not a report\n"}};
  EXPECT_EQ(testing::folderFiles(db), expected);
  EXPECT_FALSE(std::filesystem::is_symlink(db.path() / "b.txt"));
}

}  // namespace
}  // namespace vintrel
