/*
 * Turns stream failures into exceptions that name the path and carry errno. Clearing errno ahead
 * of the stream calls keeps a stale code from being reported as the cause.
 */
#include "store/report_file.h"

#include <cerrno>

#include "base/error.h"

namespace vintrel {

ReportFile::ReportFile(std::string path) : path_(std::move(path)) {
  errno = 0;
  out_.open(path_, std::ios::out | std::ios::trunc);
  if (!out_.is_open()) {
    const int err = errno;
    throwSystemError("cannot create report file \"" + path_ + "\"", err, "cannot open for writing");
  }
}

ReportFile::~ReportFile() {
  if (out_.is_open()) out_.close();
}

void ReportFile::failWrite(int err) {
  throwSystemError("cannot write report file \"" + path_ + "\"", err, "the write failed");
}

void ReportFile::endLine() {
  errno = 0;
  out_ << '\n';
  out_.flush();
  // Also catches an earlier failed <<, which leaves the stream bad.
  if (!out_) failWrite(errno);
}

void ReportFile::close() {
  if (!out_.is_open()) return;
  errno = 0;
  out_.flush();
  if (!out_) failWrite(errno);
  out_.close();
  if (out_.fail()) failWrite(errno);
}

}  // namespace vintrel
