// A recording written as text: its values in order, read in blocks.
//
// Values are decimal numbers separated by blanks, tabs, commas or line ends.
// A missing value is "nan", "NaN" or an empty field between two commas of one
// line (only blanks and tabs between them); it reads as a quiet NaN. A comma
// that starts or ends a line only separates. A UTF-8 byte-order mark at the
// start is dropped, and the first line of a file may be a header: a line
// that holds no number.
//
// The lines say how the values are laid out: one value a line, or one row
// (a file of one line). A file whose lines hold several values each (a CSV
// of columns) is read by one column chosen with `TextLayout`: each line is
// then split at its commas, or at its blanks when it has none, and only the
// chosen field must be a number. Lines that hold different numbers of
// values, or several values a line without a column, are errors that say
// how to choose. The file is read a chunk at a time, so it may be larger
// than memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/file_text.h"

namespace vintrel {

// How the values of a text recording are laid out in its lines.
struct TextLayout {
  // The column to read, from 1 (--column N); 0: none, the file is one value
  // a line or one row.
  std::int64_t column = 0;
  // The column by its name in the header line (--column NAME); null: none.
  const char* columnName = nullptr;
  // Whether the file's first line may be a header. Only the first file of a
  // recording has one.
  bool headerAllowed = true;
};

// The bytes a text recording is read in.
inline constexpr std::size_t kRecordingChunk = std::size_t{4} << 20;

class RecordingText {
 public:
  // Opens `path`, a regular file only; `what` names the file's role in
  // messages ("page file", "recording"). Throws as openRegularFile does.
  RecordingText(std::string path, const char* what, std::size_t chunkBytes = kRecordingChunk,
                const TextLayout& layout = {});
  ~RecordingText();
  RecordingText(const RecordingText&) = delete;
  RecordingText& operator=(const RecordingText&) = delete;

  // Appends up to `max` next values to `out` (NaN for a missing value) and
  // returns how many it appended: fewer than `max` only at the end of the
  // file. Throws VintrelError "<path>:<line>: bad value \"<token>\": <why>"
  // for a token that is no number, one line saying how many values the
  // lines hold and how to choose a column for lines that do not fit the
  // layout (or what a decimal comma looks like), "cannot read ..." for a
  // failed read, and as checkUnchangedSinceOpen and checkReadInFull do for a
  // file that changes while it is read.
  std::size_t read(std::vector<double>& out, std::size_t max);

  // The header line that was skipped, without its line end; none when the
  // first line held numbers (or nothing is read yet).
  const std::optional<std::string>& header() const { return header_; }

  // Where the next value's text begins: the byte after the last value read
  // (or separator taken), its line, whether a comma on that line opened a
  // field since, and what the lines before told of the layout.
  struct Place {
    std::int64_t offset = 0;
    std::int64_t line = 1;
    bool afterComma = false;
    std::int64_t lineValues = 0;  // values taken on this line
    std::int64_t width = 0;       // values on the first line of values; 0: not ended yet
    std::int64_t firstLine = 0;   // that line's number
    std::int64_t column = -1;     // the column read, from 0; -1: none
  };
  Place place() const;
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
  // The byte-order mark, the header and the column's name, before the
  // first value.
  void start();
  // The end of a line (or of the file) in the layout without a column: its
  // count of values checked against the lines before.
  void endLine();
  // One value of a line of columns (read with a column).
  bool readColumn(std::vector<double>& out);
  // The text of the line that starts at byte `offset` of the file (cut
  // short), or empty when it cannot be read.
  std::string lineAt(std::int64_t offset) const;
  [[noreturn]] void throwBadValue(const char* first, std::size_t n, int why) const;

  std::string path_;
  const char* what_;
  TextLayout layout_;
  OpenedFile file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte of buffer_
  std::size_t end_ = 0;    // end of the bytes held
  bool eof_ = false;
  bool started_ = false;  // start() is done
  std::uint64_t bytesRead_ = 0;
  std::int64_t line_ = 1;    // line of buffer_[begin_], from 1
  bool afterComma_ = false;  // only blanks and tabs since a comma on this line
  std::int64_t lineValues_ = 0;
  std::int64_t lineStart_ = 0;  // byte of the file where line_ starts; -1: not known
  std::int64_t width_ = 0;
  std::int64_t firstLine_ = 0;
  std::int64_t firstLineStart_ = -1;
  std::int64_t column_ = -1;
  std::optional<std::string> header_;
  std::vector<std::string> headerNames_;
};

}  // namespace vintrel
