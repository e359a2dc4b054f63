#include "store/file_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "store/error.h"
#include "store/parallel.h"

namespace vintrel {

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

[[noreturn]] void fail(const char* verb, const char* what, const std::string& path, int err) {
  throw VintrelError(std::string("cannot ") + verb + " " + what + " \"" + path + "\": " + systemReason(err));
}

}  // namespace

long long fileSize(int fd) {
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0) return -1;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return -1;
  if (::lseek(fd, here, SEEK_SET) < 0) return -1;
  return static_cast<long long>(end);
}

long long readFully(int fd, char* buffer, std::size_t size, std::size_t maxChunk) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t want = std::min(size - done, maxChunk);
    const ssize_t got = ::read(fd, buffer + done, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;  // the file ended early (it shrank while being read)
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

long long preadFully(int fd, char* buffer, std::size_t size, long long offset, std::size_t maxChunk) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t want = std::min(size - done, maxChunk);
    const ssize_t got = ::pread(fd, buffer + done, want, static_cast<off_t>(offset + static_cast<long long>(done)));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

namespace {

// Reads `size` bytes from the start of `fd` in parts read by several threads
// at once; each thread also touches its part of the buffer first. Returns the
// bytes read up to the first short part, or -1 with errno set.
long long readInParts(int fd, char* buffer, std::size_t size) {
  constexpr std::size_t kPart = std::size_t{2} << 20;
  const std::int64_t parts = static_cast<std::int64_t>((size + kPart - 1) / kPart);
  std::vector<long long> got(static_cast<std::size_t>(parts), 0);
  std::vector<int> errors(static_cast<std::size_t>(parts), 0);
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t i = 0; i < parts; ++i) {
    const std::size_t at = static_cast<std::size_t>(i) * kPart;
    const std::size_t want = std::min(kPart, size - at);
    const long long n = preadFully(fd, buffer + at, want, static_cast<long long>(at), kPart);
    got[static_cast<std::size_t>(i)] = n;
    if (n < 0) errors[static_cast<std::size_t>(i)] = errno;
  }
  long long total = 0;
  for (std::int64_t i = 0; i < parts; ++i) {
    const auto u = static_cast<std::size_t>(i);
    if (got[u] < 0) {
      errno = errors[u];
      return -1;
    }
    total += got[u];
    if (static_cast<std::size_t>(got[u]) < std::min(kPart, size - u * kPart)) break;  // the file shrank
  }
  return total;
}

}  // namespace

FileText readWholeFile(const std::string& path, const char* what) {
  FileText text;
  readWholeFileInto(path, what, text);
  return text;
}

void readWholeFileInto(const std::string& path, const char* what, FileText& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", what, path, errno);
  FdCloser closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) fail("read", what, path, EISDIR);
  const long long size = fileSize(fd);
  if (size < 0) fail("read", what, path, errno);

  text.size = 0;
  const std::size_t needed = static_cast<std::size_t>(size) + 1;
  if (text.capacity < needed) {
    // Room for a somewhat larger file too: the pages of a pass are of much
    // the same size, and a fresh buffer costs the page faults of its first
    // writing. The room never written costs no memory.
    const std::size_t room = needed + needed / 8;
    text.data.reset();
    text.data = makeLargeBlock<char>(room);
    text.capacity = room;
  }
  const bool inParts = threadCount() > 1 && size >= (16LL << 20) && ::lseek(fd, 0, SEEK_CUR) == 0;
  const long long got = inParts ? readInParts(fd, text.data.get(), static_cast<std::size_t>(size))
                                : readFully(fd, text.data.get(), static_cast<std::size_t>(size));
  if (got < 0) fail("read", what, path, errno);
  text.size = static_cast<std::size_t>(got);
  text.data[text.size] = '\0';
}

}  // namespace vintrel
