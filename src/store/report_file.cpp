#include "store/report_file.h"

#include <cerrno>

#include "store/error.h"

namespace vintrel {

ReportFile::ReportFile(std::string path) : path_(std::move(path)) {
  errno = 0;
  out_.open(path_, std::ios::out | std::ios::trunc);
  if (!out_.is_open()) {
    const int err = errno;
    throw VintrelError("cannot create report file \"" + path_ + "\": " +
                       (err ? systemReason(err) : std::string("cannot open for writing")));
  }
}

ReportFile::~ReportFile() {
  if (out_.is_open()) out_.close();
}

void ReportFile::failWrite(int err) {
  throw VintrelError("cannot write report file \"" + path_ + "\": " +
                     (err ? systemReason(err) : std::string("the write failed")));
}

void ReportFile::endLine() {
  errno = 0;
  out_ << '\n';
  out_.flush();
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
