#include "driver/mpi_ranks.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iostream>

namespace vintrel {

namespace {

// Bytes or records one MPI call moves at most: its counts are ints.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

void check(int code, const char* what) {
  if (code == MPI_SUCCESS) return;
  char text[MPI_MAX_ERROR_STRING];
  int length = 0;
  MPI_Error_string(code, text, &length);
  throw VintrelError(std::string("MPI ") + what + " failed: " + std::string(text, static_cast<std::size_t>(length)));
}

// One neighbour record as the reduction moves it.
struct Record {
  double dist;
  GlobalIndex index;
};

void lowerRecords(void* in, void* inout, int* count, MPI_Datatype*) {
  const auto* other = static_cast<const Record*>(in);
  auto* mine = static_cast<Record*>(inout);
  for (int i = 0; i < *count; ++i) lowerNeighbour(mine[i].dist, mine[i].index, other[i].dist, other[i].index);
}

// Sends rank `root`'s bytes [0, n) to every rank in calls of at most kMaxChunk.
void broadcastBytes(char* bytes, std::size_t n, int root) {
  for (std::size_t at = 0; at < n; at += kMaxChunk) {
    const std::size_t part = std::min(kMaxChunk, n - at);
    check(MPI_Bcast(bytes + at, static_cast<int>(part), MPI_BYTE, root, MPI_COMM_WORLD), "broadcast");
  }
}

}  // namespace

MpiRanks::MpiRanks(int& argc, char**& argv) {
  int provided = 0;
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
    throw VintrelError("MPI could not start");
  }
  // Failures come back as codes, which check() turns into errors.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
}

MpiRanks::~MpiRanks() { MPI_Finalize(); }

std::vector<std::string> MpiRanks::allGather(const std::string& mine) {
  std::vector<unsigned long long> sizes(static_cast<std::size_t>(size_));
  unsigned long long mySize = mine.size();
  check(MPI_Allgather(&mySize, 1, MPI_UNSIGNED_LONG_LONG, sizes.data(), 1, MPI_UNSIGNED_LONG_LONG, MPI_COMM_WORLD),
        "all-gather");
  std::vector<std::string> all(sizes.size());
  unsigned long long total = 0;
  for (std::size_t r = 0; r < sizes.size(); ++r) {
    all[r].resize(sizes[r]);
    total += sizes[r];
  }
  if (total <= INT_MAX) {
    std::vector<int> counts(sizes.size());
    std::vector<int> displacements(sizes.size());
    std::string joined(total, '\0');
    int at = 0;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      counts[r] = static_cast<int>(sizes[r]);
      displacements[r] = at;
      at += counts[r];
    }
    check(MPI_Allgatherv(mine.data(), static_cast<int>(mine.size()), MPI_BYTE, joined.data(), counts.data(),
                         displacements.data(), MPI_BYTE, MPI_COMM_WORLD),
          "all-gather");
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      all[r].assign(joined, static_cast<std::size_t>(displacements[r]), sizes[r]);
    }
    return all;
  }
  // Beyond what one call's int counts reach: each rank's bytes in turn.
  for (std::size_t r = 0; r < sizes.size(); ++r) {
    if (static_cast<int>(r) == rank_) all[r] = mine;
    broadcastBytes(all[r].data(), all[r].size(), static_cast<int>(r));
  }
  return all;
}

void MpiRanks::broadcast(std::string& bytes) {
  unsigned long long n = bytes.size();
  check(MPI_Bcast(&n, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD), "broadcast");
  bytes.resize(n);
  broadcastBytes(bytes.data(), bytes.size(), 0);
}

void MpiRanks::minNeighbours(std::vector<double>& dists, std::vector<GlobalIndex>& indices) {
  static_assert(sizeof(Record) == 16);
  std::vector<Record> records(dists.size());
  for (std::size_t p = 0; p < records.size(); ++p) records[p] = {dists[p], indices[p]};
  MPI_Datatype type;
  check(MPI_Type_contiguous(static_cast<int>(sizeof(Record)), MPI_BYTE, &type), "type creation");
  MPI_Type_commit(&type);
  MPI_Op op;
  MPI_Op_create(&lowerRecords, /*commute=*/1, &op);
  int code = MPI_SUCCESS;
  for (std::size_t at = 0; at < records.size() && code == MPI_SUCCESS; at += kMaxChunk) {
    const std::size_t part = std::min(kMaxChunk, records.size() - at);
    code = MPI_Allreduce(MPI_IN_PLACE, records.data() + at, static_cast<int>(part), type, op, MPI_COMM_WORLD);
  }
  MPI_Op_free(&op);
  MPI_Type_free(&type);
  check(code, "reduction");
  for (std::size_t p = 0; p < records.size(); ++p) {
    dists[p] = records[p].dist;
    indices[p] = records[p].index;
  }
}

void MpiRanks::abortAll(int status, const std::string& line) {
  std::cout.flush();
  std::cerr << line << std::endl;
  MPI_Abort(MPI_COMM_WORLD, status);
  std::_Exit(status);
}

}  // namespace vintrel
