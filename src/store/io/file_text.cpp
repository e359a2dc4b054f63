#include "io/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/threads.h"

namespace vintrel {

namespace {

[[noreturn]] void fail(const char* verb, const char* what, const std::string& path, int err) {
  throwSystemError(std::string("cannot ") + verb + " " + what + " \"" + path + "\"", err);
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

// Reads `size` bytes from the start of `fd` in `parts` parts read by several
// threads at once; each thread also touches its part of the buffer first and
// shows it to look.see, when there is one. Returns the bytes read up to the
// first short part, or -1 with errno set.
long long readInParts(int fd, char* buffer, std::size_t size, std::size_t parts, const PartLook* look) {
  const auto n = static_cast<std::int64_t>(parts);
  std::vector<long long> got(parts, 0);
  std::vector<int> errors(parts, 0);
  const auto boundOf = [size, parts](std::size_t i) { return size / parts * i + size % parts * i / parts; };
#pragma omp parallel for schedule(dynamic, 1)
  for (std::int64_t i = 0; i < n; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const std::size_t at = boundOf(u);
    const std::size_t want = boundOf(u + 1) - at;
    const long long r = preadFully(fd, buffer + at, want, static_cast<long long>(at), want);
    got[u] = r;
    if (r < 0) errors[u] = errno;
    if (look != nullptr && r == static_cast<long long>(want)) look->see(u, buffer + at, buffer + at + want);
  }
  long long total = 0;
  for (std::size_t u = 0; u < parts; ++u) {
    if (got[u] < 0) {
      errno = errors[u];
      return -1;
    }
    total += got[u];
    if (static_cast<std::size_t>(got[u]) < boundOf(u + 1) - boundOf(u)) break;  // the file shrank
  }
  return total;
}

// Parts of about 2 MiB when the reader has no use for its own.
constexpr std::size_t kReadPart = std::size_t{2} << 20;
// Files below this are read by one thread.
constexpr long long kMinPartsRead = 16LL << 20;

}  // namespace

FileText readWholeFile(const std::string& path, const char* what) {
  FileText text;
  readWholeFileInto(path, what, text);
  return text;
}

void readWholeFileInto(const std::string& path, const char* what, FileText& text) {
  readWholeFileInto(path, what, text, PartLook{});
}

namespace {

// "a FIFO", "a socket", ... for a file that is not a regular one.
const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// Only a regular file is read: a directory is "Is a directory", anything
// else is named by its kind.
void requireRegular(const struct stat& st, const char* what, const std::string& path) {
  if (S_ISREG(st.st_mode)) return;
  if (S_ISDIR(st.st_mode)) fail("read", what, path, EISDIR);
  throw VintrelError(
      std::string("cannot read ") + what + " \"" + path + "\": " + kindOf(st.st_mode) + ", not a regular file",
      kExitFailure, ErrorKind::kFile);
}

std::int64_t mtimeOf(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Opens `path` for reading, a regular file only, and sets `st` to the status
// of the file opened.
int openForReading(const std::string& path, const char* what, struct stat& st) {
  if (::stat(path.c_str(), &st) != 0) fail("open", what, path, errno);
  requireRegular(st, what, path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("open", what, path, errno);
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    fail("read", what, path, err);
  }
  if (!S_ISREG(st.st_mode)) ::close(fd);
  requireRegular(st, what, path);
  return fd;
}

}  // namespace

void throwChangedDuringRun(const std::string& path, const std::string& how) {
  throw VintrelError(path + ": changed during the run (" + how + ")", kExitFailure, ErrorKind::kFile);
}

OpenedFile& OpenedFile::operator=(OpenedFile&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    bytes = o.bytes;
    mtime = o.mtime;
    o.fd = -1;
  }
  return *this;
}

OpenedFile::~OpenedFile() {
  if (fd >= 0) ::close(fd);
}

OpenedFile openRegularFile(const std::string& path, const char* what) {
  struct stat st {};
  OpenedFile f;
  f.fd = openForReading(path, what, st);
  f.bytes = static_cast<std::int64_t>(st.st_size);
  f.mtime = mtimeOf(st);
  return f;
}

void checkUnchangedSinceOpen(const OpenedFile& f, const std::string& path, const char* what, bool atEnd) {
  struct stat after {};
  if (::fstat(f.fd, &after) != 0) fail("read", what, path, errno);
  char probe = 0;
  const long long more = atEnd ? preadFully(f.fd, &probe, 1, f.bytes, 1) : 0;
  if (f.bytes == 0 && after.st_size == 0 && more > 0) {
    throw VintrelError(path +
                       ": the system gives its size as 0 though it holds data, as files of /proc and /sys do: "
                       "copy it into a file of its own");
  }
  if (static_cast<std::int64_t>(after.st_size) != f.bytes || more > 0) {
    throwChangedDuringRun(path, std::to_string(f.bytes) + " bytes when opened, " +
                                    std::to_string(static_cast<long long>(after.st_size)) + " after the read");
  }
  if (mtimeOf(after) != f.mtime) throwChangedDuringRun(path, "written to while it was read");
}

void checkReadInFull(const OpenedFile& f, const std::string& path, long long got) {
  if (got != f.bytes) {
    throwChangedDuringRun(path, "read " + std::to_string(got) + " of its " + std::to_string(f.bytes) + " bytes");
  }
}

void checkReadableFile(const std::string& path, const char* what) { (void)openRegularFile(path, what); }

bool readWholeFileInto(const std::string& path, const char* what, FileText& text, const PartLook& look) {
  const OpenedFile f = openRegularFile(path, what);
  const int fd = f.fd;
  const long long size = f.bytes;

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
  const bool inParts = threadCount() > 1 && size >= kMinPartsRead && ::lseek(fd, 0, SEEK_CUR) == 0;
  const bool looked = inParts && look.parts && look.see;
  const auto bytes = static_cast<std::size_t>(size);
  const std::size_t parts = looked ? std::max<std::size_t>(1, look.parts(bytes)) : (bytes + kReadPart - 1) / kReadPart;
  const long long got = inParts ? readInParts(fd, text.data.get(), bytes, parts, looked ? &look : nullptr)
                                : readFully(fd, text.data.get(), bytes);
  if (got < 0) fail("read", what, path, errno);
  // The file must be what its size said all through the read: shorter,
  // longer or rewritten meanwhile, the text would mix two files.
  checkReadInFull(f, path, got);
  checkUnchangedSinceOpen(f, path, what, true);
  text.size = static_cast<std::size_t>(got);
  text.data[text.size] = '\0';
  text.bytes = f.bytes;
  text.mtime = f.mtime;
  return looked;
}

}  // namespace vintrel
