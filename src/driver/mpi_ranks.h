// The ranks of an MPI job (vintrel-mpi): one per process of MPI_COMM_WORLD.
//
// Rank 0 holds the temporaries of the reports. mpirun ends a job (a rank's
// MPI_Abort, a signal to mpirun) with SIGTERM to every rank and SIGKILL to
// those left as soon as the first of them has ended, so no rank ends before
// rank 0 has removed them: a later rank that fails, or that takes SIGINT,
// SIGTERM or SIGHUP, first asks rank 0, whose listener thread answers once
// no report can be replaced any more, and waits for that answer (at most
// 5 s); rank 0, failing or signalled, tells every rank when its temporaries
// are gone. This needs MPI_THREAD_MULTIPLE; without it the job ends as
// mpirun ends it.
#pragma once

#include <pthread.h>

#include <atomic>

#include "base/ranks.h"

namespace vintrel {

class MpiRanks final : public Ranks {
 public:
  // Starts MPI (MPI_Init_thread: the main thread makes the collectives, the
  // listener and the signal watcher only the messages of the job's end), and
  // on rank 0 the listener. Throws VintrelError when MPI or the listener
  // cannot start.
  MpiRanks(int& argc, char**& argv);
  // Stops the listener and ends MPI (MPI_Finalize).
  ~MpiRanks() override;
  MpiRanks(const MpiRanks&) = delete;
  MpiRanks& operator=(const MpiRanks&) = delete;

  int rank() const override { return rank_; }
  int size() const override { return size_; }
  std::vector<std::string> allGather(const std::string& mine) override;
  void broadcast(std::string& bytes) override;
  void minNeighbours(std::vector<double>& dists, std::vector<GlobalIndex>& indices) override;
  // Writes the line, waits for rank 0 to drop its reports (on a later rank)
  // and ends the job (MPI_Abort).
  [[noreturn]] void abortAll(int status, const std::string& line) override;
  // Ends the job for an error every rank met alike: rank 0 writes the line
  // and ends it with `status` (abortAll); a later rank waits for that, at
  // most 10 s, and does not end MPI itself (MPI_Finalize racing with
  // MPI_Abort may crash or hang mpirun). Without MPI_THREAD_MULTIPLE, where
  // the ranks cannot meet outside the collectives, rank 0 only writes the
  // line and every rank returns, to end with MPI_Finalize and `status`.
  void endOnEveryRank(int status, const std::string& line);

 private:
  static void* listen(void* self);
  int rank_ = 0;
  int size_ = 1;
  bool listening_ = false;
  pthread_t listener_{};
  std::atomic<bool> ending_{false};
};

}  // namespace vintrel
