// Threads waiting for work sleep by default instead of spinning on cores
// that other processes may need; a wait policy the user sets is kept. The
// OpenMP runtime shows its settings on standard error when asked to with
// OMP_DISPLAY_ENV (each time it starts: the last settings shown are those of
// the run). How long a waiting thread spins shows as GCC's GOMP_SPINCOUNT or
// as LLVM's KMP_BLOCKTIME, 0 when it never spins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/blackbox.h"

namespace vintrel {
namespace {

using testing::runVintrel;
using testing::TempFolder;

#ifdef _OPENMP
// The value of the last "<name> = '<value>'" in `err` (any blanks around
// '='), or "" when there is none.
std::string lastShown(const std::string& err, const std::string& name) {
  std::string last;
  for (std::size_t at = err.find(name); at != std::string::npos; at = err.find(name, at + 1)) {
    std::size_t p = at + name.size();
    while (p < err.size() && err[p] == ' ') ++p;
    if (p >= err.size() || err[p] != '=') continue;
    ++p;
    while (p < err.size() && err[p] == ' ') ++p;
    if (p >= err.size() || err[p] != '\'') continue;
    const std::size_t close = err.find('\'', p + 1);
    if (close != std::string::npos) last = err.substr(p + 1, close - p - 1);
  }
  return last;
}

TEST(WaitPolicy, IsPassiveUnlessTheUserChoseOne) {
  TempFolder db;
  db.write("TS0.txt", "1 2\n3 4\n5 7\n");
  ::setenv("OMP_DISPLAY_ENV", "verbose", 1);
  struct Case {
    const char* userPolicy;  // nullptr: not set
    const char* shown;
  };
  for (const Case c : {Case{nullptr, "PASSIVE"}, Case{"ACTIVE", "ACTIVE"}, Case{"PASSIVE", "PASSIVE"}}) {
    if (c.userPolicy != nullptr) {
      ::setenv("OMP_WAIT_POLICY", c.userPolicy, 1);
    } else {
      ::unsetenv("OMP_WAIT_POLICY");
    }
    // A small run, so that the runtime starts its threads.
    const auto r = runVintrel({"-t", "1", "-r", "1", "-f", db.prefix()}, db);
    EXPECT_EQ(r.status, 0);
    const std::string label = c.userPolicy ? c.userPolicy : "unset";
    EXPECT_EQ(lastShown(r.err, "OMP_WAIT_POLICY"), c.shown) << label << "\n" << r.err;
    std::string spin = lastShown(r.err, "GOMP_SPINCOUNT");
    if (spin.empty()) spin = lastShown(r.err, "KMP_BLOCKTIME");
    EXPECT_FALSE(spin.empty()) << label << ": no spin time shown\n" << r.err;
    EXPECT_EQ(spin == "0", std::string(c.shown) == "PASSIVE") << label << "\n" << r.err;
  }
  ::unsetenv("OMP_WAIT_POLICY");
  ::unsetenv("OMP_DISPLAY_ENV");
}
#endif

}  // namespace
}  // namespace vintrel
