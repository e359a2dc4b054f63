// The ranks of an MPI job (vintrel-mpi): one per process of MPI_COMM_WORLD.
#pragma once

#include "base/ranks.h"

namespace vintrel {

class MpiRanks final : public Ranks {
 public:
  // Starts MPI (MPI_Init_thread, the main thread alone calling MPI). Throws
  // VintrelError when MPI cannot start.
  MpiRanks(int& argc, char**& argv);
  // Ends MPI (MPI_Finalize).
  ~MpiRanks() override;
  MpiRanks(const MpiRanks&) = delete;
  MpiRanks& operator=(const MpiRanks&) = delete;

  int rank() const override { return rank_; }
  int size() const override { return size_; }
  std::vector<std::string> allGather(const std::string& mine) override;
  void broadcast(std::string& bytes) override;
  void minNeighbours(std::vector<double>& dists, std::vector<GlobalIndex>& indices) override;
  [[noreturn]] void abortAll(int status, const std::string& line) override;

 private:
  int rank_ = 0;
  int size_ = 1;
};

}  // namespace vintrel
