/*
 * Takes an exclusive flock on the folder's lock file, so that a second run on the same folder is
 * refused or waits its turn. lockFolder first tries the lock without blocking; on contention it
 * asks holderPid who has it, then throws or blocks. With the lock held, it replaces the file's
 * text with its own pid. On success the descriptor is left open, since closing it would release
 * the lock.
 */
#include "io/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "base/error.h"

namespace vintrel {

namespace {

// The process id the holder wrote into the lock file. The holder writes it
// just after taking the lock, so an empty file is read again for a while;
// "?" when it stays empty.
std::string holderPid(int fd) {
  // 200 tries 5 ms apart, so about a second at most.
  for (int attempt = 0; attempt < 200; ++attempt) {
    char buf[32];
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n > 0) {
      std::string pid(buf, static_cast<std::size_t>(n));
      while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
      if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "?";
}

}  // namespace

std::string lockFilePath(const char* folder) {
  std::string path(folder);
  path += ".vintrel.lock";
  return path;
}

void lockFolder(const char* folder, bool wait, std::ostream& notices) {
  const std::string path = lockFilePath(folder);
  // Kept open, and so locked, until the process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    // O_NOFOLLOW gives ELOOP for a link at the final name, but a loop of links among the
    // directories gives it too; lstat tells the two apart.
    if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      throw VintrelError("cannot create lock file \"" + path +
                         "\": it is a symbolic link, which a run does not follow: remove the link");
    }
    throwSystemError("cannot create lock file \"" + path + "\"", err);
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      const int err = errno;
      ::close(fd);
      throwSystemError("cannot lock \"" + path + "\"", err);
    }
    const std::string pid = holderPid(fd);
    const std::string who = "another vintrel run (pid " + pid + ")";
    if (!wait) {
      ::close(fd);
      throw VintrelError(who + " is using \"" + std::string(folder) + "\"");
    }
    notices << "vintrel: waiting for " << who << " using \"" << folder << "\"" << std::endl;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        ::close(fd);
        throwSystemError("cannot lock \"" + path + "\"", err);
      }
    }
    break;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first: pid 87 and its newline written over 12345 would otherwise leave the old 45
  // behind them.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int err = errno;
    ::close(fd);
    throwSystemError("cannot write lock file \"" + path + "\"", err);
  }
}

}  // namespace vintrel
