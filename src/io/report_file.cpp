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

namespace vintrel {

namespace {

// The reports alive in this process. The interrupt watcher reads it from its
// own thread, so every use holds the mutex.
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

bool gReportFilesWritten = true;
thread_local bool tReportFilesOff = false;  // a ReportFilesOff lives on this thread

}  // namespace

void setReportFilesWritten(bool written) { gReportFilesWritten = written; }

ReportFilesOff::ReportFilesOff() : earlier_(tReportFilesOff) { tReportFilesOff = true; }

ReportFilesOff::~ReportFilesOff() { tReportFilesOff = earlier_; }

ReportFile::ReportFile(std::string path) : path_(std::move(path)), discarded_(!gReportFilesWritten || tReportFilesOff) {
  if (discarded_) return;
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.interrupted) waitForTheEnd(lock);
  const std::string temp = temporaryPath();
  // The final name must be replaceable at the end: a directory there stops
  // the run now, before any work.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throwSystemError("cannot create report file \"" + path_ + "\"", EISDIR);
  }
  // A temporary left by a run that was killed outright is replaced; O_EXCL
  // with O_NOFOLLOW writes through no link planted at that name.
  ::unlink(temp.c_str());
  fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    throwSystemError("cannot create report file \"" + path_ + "\"", errno);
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
  throwSystemError("cannot write report file \"" + path_ + "\"", err, "the write failed");
}

void ReportFile::writeAll(const std::string& bytes) {
  if (fd_ < 0) failWrite(EBADF);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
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
  writeAll(line_);
  line_.clear();
}

void ReportFile::hold() { held_ = true; }

void ReportFile::release() {
  held_ = false;
  if (!discarded_) writeLine();
}

void ReportFile::writeLine() {
  if (line_.empty()) return;
  writeAll(line_);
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

namespace {

// The number a ReportDistance is written as (see there).
double reportedValue(ReportDistance d) {
  const float f = static_cast<float>(d.value);
  return std::isinf(f) && !std::isinf(d.value) ? d.value : static_cast<double>(f);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, ReportDistance d) { return out << reportedValue(d); }

ReportFile& ReportFile::operator<<(ReportDistance d) { return *this << reportedValue(d); }

void commitReports() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.interrupted) waitForTheEnd(lock);
  closeTogether(r.open);
  while (!r.open.empty()) {
    ReportFile* f = r.open.front();
    if (::rename(f->temporaryPath().c_str(), f->path().c_str()) != 0) {
      throwSystemError("cannot replace report file \"" + f->path() + "\"", errno);
    }
    r.open.erase(r.open.begin());
    r.committed.push_back(f);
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
