// The ranks of a run: the processes that share one search.
//
// Every rank reads its own contiguous share of the pages and meets the others
// only through this interface: the search code is the same for one process
// (OneProcessRanks, the plain vintrel) and for an MPI job (vintrel-mpi), and
// never sees MPI itself. Every operation but rank(), size() and abortAll() is
// collective: all ranks call it, in the same order, or none does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/types.h"

namespace vintrel {

// Pages [first, last) of a rank; empty when the rank has none.
struct PageShare {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool empty() const { return first == last; }
};

// The share of rank `rank` of `ranks` in pages 0 .. numPages-1: contiguous
// runs in rank order, the first numPages % ranks ranks one page more than the
// others, so ranks beyond numPages have none. REQUIRES: 0 <= rank < ranks.
PageShare pageShareOf(std::int64_t numPages, int rank, int ranks);

// Lowers the neighbour (dist, index) by (otherDist, otherIndex): the smaller
// distance wins, and of equal distances the smaller global index (a found
// index before kNoIndex). The rule of the min-reduction over ranks; it gives
// what one scan of the ranks' pages in order gives.
void lowerNeighbour(double& dist, GlobalIndex& index, double otherDist, GlobalIndex otherIndex);

class Ranks {
 public:
  virtual ~Ranks() = default;

  // This process's rank, from 0, and the number of ranks.
  virtual int rank() const = 0;
  virtual int size() const = 0;

  // Every rank's `mine`, in rank order, on every rank (entry rank() is a
  // copy of `mine`). Throws VintrelError when the ranks cannot exchange.
  virtual std::vector<std::string> allGather(const std::string& mine) = 0;
  // Rank 0's `bytes` into `bytes` on every rank.
  virtual void broadcast(std::string& bytes) = 0;
  // Per position p, (dists[p], indices[p]) becomes the lowest of all ranks'
  // by lowerNeighbour. REQUIRES: the same size on every rank.
  virtual void minNeighbours(std::vector<double>& dists, std::vector<GlobalIndex>& indices) = 0;

  // Ends every rank of the run at once: writes `line` and a line end to
  // standard error (standard output flushed first) and exits with `status`.
  // Other ranks are stopped wherever they are, also inside a collective.
  [[noreturn]] virtual void abortAll(int status, const std::string& line) = 0;
};

// The one rank of a plain process: every collective returns its input.
class OneProcessRanks final : public Ranks {
 public:
  int rank() const override { return 0; }
  int size() const override { return 1; }
  std::vector<std::string> allGather(const std::string& mine) override { return {mine}; }
  void broadcast(std::string&) override {}
  void minNeighbours(std::vector<double>&, std::vector<GlobalIndex>&) override {}
  [[noreturn]] void abortAll(int status, const std::string& line) override;
};

// The ranks of a plain process.
Ranks& oneProcessRanks();

// An error that every rank raises at the same point, from the same data (a
// check of what the ranks gathered): rank 0 reports it and every rank ends
// with its status, with no rank stopped by force.
class EveryRankError : public VintrelError {
 public:
  using VintrelError::VintrelError;
};

// Calls check(); a VintrelError it throws is thrown again as EveryRankError.
// For checks that see only data every rank holds alike.
template <class Check>
void checkOnEveryRank(Check&& check) {
  try {
    check();
  } catch (const EveryRankError&) {
    throw;
  } catch (const VintrelError& e) {
    throw EveryRankError(e.what(), e.status());
  }
}

// The halves of checkSharesInOrder: an error as a message, and the gather
// that throws the first rank's (an empty message: no error).
std::string packFault(const VintrelError& e);
void throwFirstFault(Ranks& ranks, const std::string& fault);

// Calls check() on every rank; when it threw on some, every rank throws, as
// EveryRankError, the VintrelError of the first rank (in rank order) whose
// check threw: what one process checking the shares in order meets first.
// For checks of each rank's own share. Collective.
template <class Check>
void checkSharesInOrder(Ranks& ranks, Check&& check) {
  std::string fault;
  try {
    check();
  } catch (const VintrelError& e) {
    fault = packFault(e);
  }
  throwFirstFault(ranks, fault);
}
// Each rank's `value`, in rank order, on every rank.
std::vector<std::int64_t> allGatherValue(Ranks& ranks, std::int64_t value);

// Rank 0's `value` on every rank.
std::uint64_t broadcastValue(Ranks& ranks, std::uint64_t value);

}  // namespace vintrel
