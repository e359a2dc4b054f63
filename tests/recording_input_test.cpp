// Black-box runs of window mode on recordings as analysts bring them: the
// exact error line for a file that cannot be a recording, and for one that
// can, the discords of the same values given plainly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/blackbox.h"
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
    std::snprintf(buf, sizeof buf, "%.9g\n", static_cast<double>(static_cast<float>(v)));
    text += buf;
  }
  return text;
}

TEST(RecordingInput, AWindowLongerThanTheRecordingIsAnError) {
  TempFolder db;
  db.write("short.txt", oneALine(testing::randomWalk(12, 3)));
  db.write("one.txt", "1.5\n");
  const std::string L = "16";
  for (const auto& [file, samples] : {std::pair{"short.txt", "12 samples"}, std::pair{"one.txt", "1 sample"}}) {
    for (const std::vector<std::string>& run : {std::vector<std::string>{"-t", "1", "-r", "1"},
                                                {"-t", "1", "--top", "3"},
                                                {"-t", "0", "-n", "5", "-z", "2"}}) {
      std::vector<std::string> args = run;
      args.insert(args.end(), {"-f", db.prefix(), "--recording", (db.path() / file).string(), "--window", L});
      const RunResult r = runVintrel(args, db);
      EXPECT_EQ(r.status, 1) << file << " " << run[1];
      EXPECT_EQ(r.err, std::string("vintrel: window 16 is longer than the recording (") + samples + ")\n")
          << file << " " << run[1];
      EXPECT_FALSE(r.files.contains("Output_discordinds_dists.txt"));
    }
  }
}

}  // namespace
}  // namespace vintrel
