// A report file: an output text file whose every failure is an error.
//
// Numbers go through the stream's default formatting (integers in decimal,
// floating values in general notation with six significant digits). Every
// line end flushes, so the file is complete up to its last full line at all
// times, and a write that fails (a full disk) is seen at once.
#pragma once

#include <fstream>
#include <string>

namespace vintrel {

class ReportFile {
 public:
  // Creates `path`, or truncates an earlier file of that name. Throws
  // VintrelError "cannot create report file \"<path>\": <reason>".
  explicit ReportFile(std::string path);
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // Closes the file; a failure here is not reported (call close() for that).
  ~ReportFile();

  template <class T>
  ReportFile& operator<<(const T& value) {
    out_ << value;
    return *this;
  }
  // Writes the line end and flushes. Throws VintrelError
  // "cannot write report file \"<path>\": <reason>" when the write failed.
  void endLine();
  // Flushes and closes; throws as endLine does. Later writes are errors.
  void close();

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void failWrite(int err);
  std::string path_;
  std::ofstream out_;
};

}  // namespace vintrel
