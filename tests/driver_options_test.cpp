// The command line: pairing and conversion of options, and the errors the
// driver itself reports. The usage and help texts, and every rejected flag or
// value, are in driver_command_line_test.cpp.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/options.h"
#include "support/blackbox.h"

namespace vintrel {
namespace {

using testing::runVintrel;
using testing::TempFolder;

// Puts the program name first, because parseOptions expects argv as main receives it and reads the
// options after it. The vector dies on return, but the text settings point at the characters, not
// into the vector; with string literals they stay valid.
Settings parse(std::vector<const char*> args) {
  args.insert(args.begin(), "vintrel");
  Settings s;
  parseOptions(static_cast<int>(args.size()), args.data(), s);
  return s;
}

// An unset seed has to differ from the seed 0, which is a valid choice, hence the optional. The
// other numbers show their unset state as plain values.
TEST(ParseOptions, DefaultsWhenOnlyTheFolderIsGiven) {
  const Settings s = parse({"-f", "db/"});
  EXPECT_EQ(s.runType, 1);
  EXPECT_EQ(s.threshold, 1.0);
  EXPECT_EQ(s.numDiscords, 0);
  EXPECT_EQ(s.numPages, 1);
  EXPECT_EQ(s.dbSize, 0.0);
  EXPECT_EQ(s.sampleSize, 0.0);
  EXPECT_EQ(s.sText, nullptr);
  EXPECT_FALSE(s.seed.has_value());
  EXPECT_EQ(s.maxMemory, 0);
  EXPECT_EQ(s.threads, 0);
  EXPECT_STREQ(s.folder, "db/");
}

// Most cases give no folder and expect a null pointer: the parser accepts that, and the driver
// reports it later.
TEST(ParseOptions, ValuesPairingAndLastOccurrence) {
  struct Case {
    std::vector<const char*> args;
    int runType;
    double threshold;
    int numDiscords;
    int numPages;
    const char* folder;
  };
  const std::vector<Case> cases = {
      {{"-t", "-1"}, -1, 1.0, 0, 1, nullptr},  // a value may begin with a minus sign
      {{"-t", "+7"}, 7, 1.0, 0, 1, nullptr},
      {{"-t", "-2147483648"}, -2147483648, 1.0, 0, 1, nullptr},
      {{"-r", "0.5", "-r", "2"}, 1, 2.0, 0, 1, nullptr},  // the last occurrence wins
      {{"-r", "1e-3"}, 1, 1e-3, 0, 1, nullptr},
      {{"-r", ".5"}, 1, 0.5, 0, 1, nullptr},
      {{"-r", "0"}, 1, 0.0, 0, 1, nullptr},
      {{"-d", "3", "-p", "12"}, 1, 1.0, 3, 12, nullptr},
      {{"-p", "2147483647"}, 1, 1.0, 0, 2147483647, nullptr},
      {{"-f", "-t"}, 1, 1.0, 0, 1, "-t"},  // pairing is by position
  };
  for (const auto& c : cases) {
    const Settings s = parse(c.args);
    EXPECT_EQ(s.runType, c.runType) << c.args[0] << " " << c.args[1];
    // Exact equality is intended, so 1e-3 must convert to the same double as the literal. It
    // cannot tell -0 from 0, which compare equal; the signbit check after the loop does.
    EXPECT_EQ(s.threshold, c.threshold) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(s.numDiscords, c.numDiscords) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(s.numPages, c.numPages) << c.args[0] << " " << c.args[1];
    if (c.folder == nullptr) {
      EXPECT_EQ(s.folder, nullptr);
    } else {
      EXPECT_STREQ(s.folder, c.folder);
    }
  }
  // -0 is written as 0.
  EXPECT_FALSE(std::signbit(parse({"-r", "-0"}).threshold));
}

TEST(ParseOptions, TextSettingsBorrowTheArguments) {
  const char* folder = "some/folder/";
  const char* sText = "anything";
  std::vector<const char*> args = {"vintrel", "-f", folder, "-s", sText, "-n", "100", "-z", "20"};
  Settings s;
  parseOptions(static_cast<int>(args.size()), args.data(), s);
  // On two char pointers EXPECT_EQ compares addresses, not characters, so a copy of the text would
  // fail. Callers must therefore keep argv alive as long as the Settings.
  EXPECT_EQ(s.folder, folder);
  EXPECT_EQ(s.sText, sText);
  EXPECT_EQ(s.dbSize, 100.0);
  EXPECT_EQ(s.sampleSize, 20.0);
}

TEST(Driver, MissingFolderIsACommandLineError) {
  TempFolder db;
  for (const char* type : {"0", "1", "2"}) {
    // The scratch folder is only handed to the runner; no -f names it. Status 2 marks a faulty
    // command line, where a failing run gives 1.
    const auto r = runVintrel({"-t", type}, db);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vintrel: no database folder given: name it with -f <folder>/, the folder text ending in '/'\n");
  }
}

}  // namespace
}  // namespace vintrel
