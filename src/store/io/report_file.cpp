#include "io/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "io/console.h"

namespace vintrel {

namespace {

// The reports alive in this process. Process-wide by need: the interrupt
// watcher, on its own thread, must find every temporary when a signal comes.
// So every use holds the mutex.
struct Registry {
  std::mutex mutex;
  std::vector<ReportFile*> open;  // in creation order
  std::vector<ReportFile*> committed;
  bool interrupted = false;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: the watcher may use it during exit
  return *r;
}

// The watcher ends the process once it has removed the temporaries; a
// thread that finds them removed waits for that.
[[noreturn]] void waitForTheEnd(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  for (;;) ::pause();
}

// Process-wide: vintrel-mpi sets it once at start on every rank but 0, for
// every output of the process.
bool gReportFilesWritten = true;

class Silent : public Console {
 protected:
  void writeLine(const std::string&) override {}
  void writeNotice(const std::string&) override {}
};

}  // namespace

void setReportFilesWritten(bool written) { gReportFilesWritten = written; }

Console& silentConsole() {
  static Silent silent;
  return silent;
}

ReportFile::ReportFile(std::string path, std::string kind)
    : path_(std::move(path)), kind_(std::move(kind)), discarded_(!gReportFilesWritten) {
  if (discarded_) return;
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.interrupted) waitForTheEnd(lock);
  const std::string temp = temporaryPath();
  // The final name must be replaceable at the end: a directory there stops
  // the run now, before any work.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throwSystemError("cannot create " + kind_ + " \"" + path_ + "\"", EISDIR);
  }
  // A temporary left by a run that was killed outright is replaced; O_EXCL
  // with O_NOFOLLOW writes through no link planted at that name.
  ::unlink(temp.c_str());
  if (::lstat(temp.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw VintrelError("cannot create " + kind_ + " \"" + path_ + "\": its temporary \"" + temp + "\" is a directory");
  }
  fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    throwSystemError("cannot create " + kind_ + " \"" + path_ + "\"", errno);
  }
  r.open.push_back(this);
}

ReportFile::~ReportFile() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const auto at = std::find(r.open.begin(), r.open.end(), this);
  if (at != r.open.end()) {
    r.open.erase(at);
    if (!r.interrupted) ::unlink(temporaryPath().c_str());
  }
  r.committed.erase(std::remove(r.committed.begin(), r.committed.end(), this), r.committed.end());
}

void ReportFile::failWrite(int err) {
  throwSystemError("cannot write " + kind_ + " \"" + path_ + "\"", err, "the write failed");
}

void ReportFile::writeAll(const char* data, std::size_t size) {
  if (fd_ < 0) failWrite(EBADF);
  const char* p = data;
  std::size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      failWrite(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ReportFile::endLine() {
  if (discarded_) return;
  line_ += '\n';
  // A write per line costs a system call each (thousands of discord lines).
  constexpr std::size_t kHeldBytes = std::size_t{64} << 10;
  if (held_ && line_.size() < kHeldBytes) return;
  writeAll(line_.data(), line_.size());
  line_.clear();
}

void ReportFile::writeBytes(const char* data, std::size_t size) {
  if (discarded_) return;
  writeLine();
  writeAll(data, size);
}

void ReportFile::hold() { held_ = true; }

void ReportFile::release() {
  held_ = false;
  if (!discarded_) writeLine();
}

void ReportFile::writeLine() {
  if (line_.empty()) return;
  writeAll(line_.data(), line_.size());
  line_.clear();
}

void ReportFile::startDiskWrite() {
  if (fd_ < 0) return;
  writeLine();
  // Only a start: close() reports what the disk refuses.
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void closeTogether(const std::vector<ReportFile*>& reports) {
  for (ReportFile* f : reports) f->startDiskWrite();
  for (ReportFile* f : reports) f->close();
}

void ReportFile::close() {
  if (fd_ < 0) return;
  writeLine();
  // On the disk before it is renamed, so that a crash after the rename
  // cannot leave an empty report under the final name.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) failWrite(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) failWrite(errno);
}

double reportedValue(ReportDistance d) {
  const float f = static_cast<float>(d.value);
  return std::isinf(f) && !std::isinf(d.value) ? d.value : static_cast<double>(f);
}

std::ostream& operator<<(std::ostream& out, ReportDistance d) { return out << reportedValue(d); }

ReportFile& ReportFile::operator<<(ReportDistance d) { return *this << reportedValue(d); }

namespace {

// How an output's previous file was kept while the commit replaces it.
enum class Kept { kNone, kLinked, kMovedAside };

struct Replacement {
  ReportFile* file;
  Kept kept = Kept::kNone;
  bool renamed = false;  // the new file is under the final name
};

// Keeps the previous file of `r` under its backup name: a hard link, so the
// final name is never missing; where links are refused (a file system
// without them) the file is renamed aside. Returns 0 or the errno.
int keepPrevious(Replacement& r) {
  const std::string& path = r.file->path();
  const std::string backup = r.file->backupPath();
  ::unlink(backup.c_str());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::link(path.c_str(), backup.c_str()) == 0) {
    r.kept = Kept::kLinked;
    return 0;
  }
  if (::rename(path.c_str(), backup.c_str()) == 0) {
    r.kept = Kept::kMovedAside;
    return 0;
  }
  return errno;
}

// Puts the previous files back where the commit replaced or moved them, the
// new files without one removed; backups are removed. Returns the backups
// that could not be put back.
std::vector<std::string> putBack(std::vector<Replacement>& set) {
  std::vector<std::string> stranded;
  for (Replacement& r : set) {
    const std::string& path = r.file->path();
    const std::string backup = r.file->backupPath();
    if (r.kept == Kept::kLinked && !r.renamed) {
      ::unlink(backup.c_str());
    } else if (r.kept != Kept::kNone) {
      if (::rename(backup.c_str(), path.c_str()) != 0) stranded.push_back(backup);
    } else if (r.renamed) {
      ::unlink(path.c_str());
    }
  }
  return stranded;
}

}  // namespace

void commitReports() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.interrupted) waitForTheEnd(lock);
  closeTogether(r.open);
  std::vector<Replacement> set;
  for (ReportFile* f : r.open) set.push_back({f});
  // All or nothing: every previous file is kept before the first rename, and
  // put back when any keep or rename fails.
  const auto fail = [&](const ReportFile& f, int err) {
    std::string message = "cannot replace " + f.kind() + " \"" + f.path() + "\": " + systemReason(err);
    const std::vector<std::string> stranded = putBack(set);
    if (!stranded.empty()) message += "; the previous file is left as \"" + stranded.front() + "\"";
    throw VintrelError(message);
  };
  for (Replacement& x : set) {
    if (const int err = keepPrevious(x)) fail(*x.file, err);
  }
  for (Replacement& x : set) {
    if (::rename(x.file->temporaryPath().c_str(), x.file->path().c_str()) != 0) fail(*x.file, errno);
    x.renamed = true;
  }
  for (const Replacement& x : set) {
    if (x.kept != Kept::kNone) ::unlink(x.file->backupPath().c_str());
  }
  r.committed.insert(r.committed.end(), r.open.begin(), r.open.end());
  r.open.clear();
}

void removeLeftTemporaries(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    ::unlink((path + kTemporarySuffix).c_str());
    ::unlink((path + kBackupSuffix).c_str());
  }
}

bool discardReportsOnSignal() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.interrupted = true;
  for (const ReportFile* f : r.open) ::unlink(f->temporaryPath().c_str());
  return r.committed.empty() || !r.open.empty();
}

}  // namespace vintrel
