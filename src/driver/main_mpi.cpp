// vintrel-mpi: the searches of vintrel over the ranks of an MPI job, each
// rank reading its own share of the pages, with the answers of one process.
#include <iostream>
#include <new>
#include <optional>
#include <streambuf>
#include <system_error>

#include "base/error.h"
#include "base/ranks.h"
#include "driver/interrupt.h"
#include "driver/mpi_ranks.h"
#include "driver/run.h"
#include "driver/standard_streams.h"
#include "driver/wait_policy.h"
#include "io/report_file.h"

namespace {

// Standard output of the ranks other than 0: taken and dropped.
class DroppedOutput : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Sends standard output to `to` until it goes, then back where it went.
class OutputRedirect {
 public:
  explicit OutputRedirect(std::streambuf* to) : saved_(std::cout.rdbuf(to)) {}
  ~OutputRedirect() { std::cout.rdbuf(saved_); }
  OutputRedirect(const OutputRedirect&) = delete;
  OutputRedirect& operator=(const OutputRedirect&) = delete;

 private:
  std::streambuf* saved_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace vintrel;
  openClosedStandardStreams();
  // Before MPI starts: the program may start itself again.
  waitPassivelyByDefault(argv);
  try {
    watchInterrupts(false);
  } catch (const std::system_error& e) {
    std::cerr << "vintrel: cannot start a thread: " << e.code().message() << std::endl;
    return kExitFailure;
  }
  std::optional<MpiRanks> started;
  try {
    started.emplace(argc, argv);
  } catch (const VintrelError& e) {
    std::cerr << "vintrel: " << e.what() << std::endl;
    return kExitFailure;
  }
  MpiRanks& ranks = *started;
  DroppedOutput dropped;
  std::optional<OutputRedirect> redirect;
  if (ranks.rank() != 0) {
    redirect.emplace(&dropped);
    setReportFilesWritten(false);
  }
  try {
    runCommandLine(argc, argv, ranks);
  } catch (const VintrelError& e) {
    // A rejected command line, and a check of gathered data, fail alike on
    // every rank: rank 0 tells it and ends the job with its status (at once:
    // mpirun takes seconds to end a job whose ranks all exit non-zero).
    if (e.status() == kExitCommandLine || dynamic_cast<const EveryRankError*>(&e) != nullptr) {
      ranks.endOnEveryRank(e.status(), std::string("vintrel: ") + e.what());
      return e.status();
    }
    ranks.abortAll(e.status(), std::string("vintrel: ") + e.what());
  } catch (const std::bad_alloc&) {
    ranks.abortAll(kExitFailure, "vintrel: out of memory");
  }
  return kExitSuccess;
}
