// The values of one long recording, in order, a block at a time.
//
// A recording is either the page files TS0.txt ... TS<p-1>.txt of a folder,
// taken one after the other as one text (recording_text.h), or one file
// named with --recording: a text file, or an .npy file (npy_file.h) when it
// starts with the .npy magic or its name ends in ".npy", or an array of
// values in memory (a program's, through the library). A CSV text, or an .npy
// array of several columns, is read by the one column chosen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording/recording_text.h"

namespace vintrel {

class NpyFile;
class PageLedger;

// A point of a text recording that a reader can go on from without reading
// what lies before it: the values before it, the file it lies in (an index
// of RecordingReader::files()) and its place there.
struct RecordingMark {
  std::int64_t samples = 0;
  std::int64_t file = 0;
  RecordingText::Place at;
};

// Where a recording comes from.
struct RecordingPlace {
  const char* folder = nullptr;  // the -f text: pages of this folder
  std::int64_t numPages = 0;     // -p: how many
  const char* file = nullptr;    // --recording: this file instead of the pages
  // The column of a recording (--column): of a CSV text, by number from 1
  // (0: none) or by its header's name (null: none); of an .npy array of
  // shape (N, C), by number only.
  std::int64_t column = 0;
  const char* columnName = nullptr;
  // Where the run's passes record each file's size and modification time on
  // the first and check them on the others (page_ledger.h); borrowed, may be null.
  PageLedger* ledger = nullptr;
  // An array in memory instead of files: `count` values at `values`, floats
  // or doubles, NaN for a missing value; borrowed. Null for files.
  const void* values = nullptr;
  std::int64_t count = 0;
  bool floats = false;
  // Marks of the recording, ascending by samples, from a reading through of
  // the same files (RecordingReader::mark); skip() goes on from the last one
  // it may instead of reading up to it. Shared by the copies of a place.
  std::shared_ptr<const std::vector<RecordingMark>> marks;
};

class RecordingReader {
 public:
  // Opens the first file of `place` lazily, on the first read.
  explicit RecordingReader(const RecordingPlace& place);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // Appends up to `max` next values to `out` (NaN for a missing value) and
  // returns how many: fewer than `max` only at the end of the recording.
  // Throws VintrelError naming the file (and line) that cannot be opened,
  // read or parsed, or is not a regular file; a page file that cannot be
  // opened gets the '/' hint of the page store. Throws "changed during the
  // run" for a file that changes while it is read, or since the first pass
  // (place.ledger).
  std::size_t read(std::vector<double>& out, std::size_t max);
  // Passes over up to `max` next values and returns how many: fewer only at
  // the end. An .npy file is passed over unread; a text is read and parsed
  // (its values are found only so), with read()'s errors, from the last of
  // place.marks it reaches when that lies ahead.
  std::size_t skip(std::size_t max);

  // The mark of where the reader stands in a text recording; false for an
  // .npy file or when no file is open.
  bool mark(RecordingMark& out) const;

  // The header line the first file began with, skipped; none when it began
  // with values or has not been read yet.
  const std::optional<std::string>& header() const { return header_; }

  // Bytes of the recording's files (or array) read so far.
  std::uint64_t bytesRead() const;

  // The files of the recording, for the progress line: their paths in order
  // (none for an array).
  std::vector<std::string> files() const;

  // The path of the file that holds sample `sample`, one read or passed over
  // already, for messages; empty for an array.
  std::string fileOfSample(std::int64_t sample) const;

 private:
  // Opens file `k` of files(); false when there is none.
  bool open(std::size_t k);
  void closeFile();
  // read() or skip(): takes up to `max` values of the open file.
  template <class Take>
  std::size_t take(std::size_t max, Take&& fromFile);
  // The .npy file `path`, read by place_.column. Throws VintrelError when
  // place_ names a column (an .npy file has no header), or as NpyFile does.
  std::unique_ptr<NpyFile> openNpy(const std::string& path) const;
  // How file `k` of files() lays out its values.
  TextLayout layout(std::size_t k) const;
  // Records or checks file `k`, just opened, in place_.ledger.
  void seeFile(std::int64_t k, const std::string& name);

  RecordingPlace place_;
  std::size_t next_ = 0;  // the file to open next
  std::unique_ptr<RecordingText> text_;
  std::unique_ptr<NpyFile> npy_;
  std::uint64_t doneBytes_ = 0;  // bytes of the files closed already
  std::int64_t samples_ = 0;     // values read or passed over so far
  std::optional<std::string> header_;
  // The files opened so far: the sample each starts at (or was gone on from)
  // and its index in files(), ascending.
  std::vector<std::pair<std::int64_t, std::size_t>> opened_;
  // An array in memory: takes up to `max` values from samples_ on.
  std::size_t takeArray(std::vector<double>* out, std::size_t max);
};

}  // namespace vintrel
