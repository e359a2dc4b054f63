#include "store/file_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "store/error.h"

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

FileText readWholeFile(const std::string& path, const char* what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", what, path, errno);
  FdCloser closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) fail("read", what, path, EISDIR);
  const long long size = fileSize(fd);
  if (size < 0) fail("read", what, path, errno);

  FileText text;
  text.data.reset(new char[static_cast<std::size_t>(size) + 1]);
  const long long got = readFully(fd, text.data.get(), static_cast<std::size_t>(size));
  if (got < 0) fail("read", what, path, errno);
  text.size = static_cast<std::size_t>(got);
  text.data[text.size] = '\0';
  return text;
}

}  // namespace vintrel
