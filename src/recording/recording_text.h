// A recording written as text: its values in order, read in blocks.
//
// Values are decimal numbers separated by blanks, tabs, commas or line ends;
// where lines end carries no meaning. A missing value is "nan", "NaN" or an
// empty field between two commas of one line (only blanks and tabs between
// them); it reads as a quiet NaN. A comma that starts or ends a line only
// separates. The file is read a chunk at a time, so it may be larger than
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/file_text.h"

namespace vintrel {

class RecordingText {
 public:
  // Opens `path`, a regular file only; `what` names the file's role in
  // messages ("page file", "recording"). Throws as openRegularFile does.
  RecordingText(std::string path, const char* what, std::size_t chunkBytes = std::size_t{4} << 20);
  ~RecordingText();
  RecordingText(const RecordingText&) = delete;
  RecordingText& operator=(const RecordingText&) = delete;

  // Appends up to `max` next values to `out` (NaN for a missing value) and
  // returns how many it appended: fewer than `max` only at the end of the
  // file. Throws VintrelError "<path>:<line>: bad value \"<token>\": <why>"
  // for a token that is no number, "cannot read ..." for a failed read, and
  // as checkUnchangedSinceOpen and checkReadInFull do for a file that
  // changes while it is read.
  std::size_t read(std::vector<double>& out, std::size_t max);

  // Where the next value's text begins: the byte after the last value read
  // (or separator taken), its line, and whether a comma on that line opened
  // a field since.
  struct Place {
    std::int64_t offset = 0;
    std::int64_t line = 1;
    bool afterComma = false;
  };
  Place place() const {
    return {static_cast<std::int64_t>(bytesRead_) - static_cast<std::int64_t>(end_ - begin_), line_, afterComma_};
  }
  // Goes on reading from `at`, a place() of this file as read before: the
  // values from there are those that followed it. REQUIRES: nothing read yet.
  // Throws VintrelError when the file cannot be read there.
  void resumeAt(const Place& at);

  // Bytes of the file read so far (from its start, also after resumeAt).
  std::uint64_t bytesRead() const { return bytesRead_; }
  const std::string& path() const { return path_; }
  // The file as opened: its size and modification time.
  const OpenedFile& file() const { return file_; }

 private:
  // Reads the next chunk behind the unread rest; false at the end of file.
  bool refill();

  std::string path_;
  const char* what_;
  OpenedFile file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte of buffer_
  std::size_t end_ = 0;    // end of the bytes held
  bool eof_ = false;
  std::uint64_t bytesRead_ = 0;
  std::int64_t line_ = 1;    // line of buffer_[begin_], from 1
  bool afterComma_ = false;  // only blanks and tabs since a comma on this line
};

}  // namespace vintrel
