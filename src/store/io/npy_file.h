// A recording stored as a NumPy .npy file: an array of floats (2, 4 or 8
// bytes) or integers (1 to 8 bytes, signed or not), in either byte order, of
// one row or one column, or one chosen column of a 2-D array, read in blocks
// and widened to double.
//
// A NaN value is a missing value; an infinite one is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "io/file_text.h"

namespace vintrel {

// What the header of any .npy file says, before anything is asked of it.
struct NpyArray {
  std::string descr;                 // the type text, quotes included: "'<f4'"
  bool fortranOrder = false;         // column-major data
  std::vector<std::uint64_t> shape;  // one length per dimension; () is a scalar
  std::size_t dataOffset = 0;        // where the values begin
};

// Parses the header held in the first `size` bytes of a file named `path`:
// the magic, the version (1 to 3), the header's length and its dict. Throws
// VintrelError "<path>: <why>" when the magic or version is wrong, the header
// is cut short or a key is missing or malformed. The one parser of the .npy
// format: each kind of file then asks of the array what it needs.
NpyArray parseNpyArray(const std::string& path, const char* bytes, std::size_t size);

// The bytes of data that `array`, of `itemBytes` bytes a value, needs after
// its header. Throws VintrelError "<path>: the shape <shape> of the .npy
// header holds more bytes than a file can" when that overflows 64 bits.
std::uint64_t npyDataBytes(const std::string& path, const NpyArray& array, std::size_t itemBytes);

// The shape as the header writes it: "(3,)", "(2, 4)".
std::string npyShapeText(const std::vector<std::uint64_t>& shape);

// A value type of the format: its kind ('f' a float, 'i' a signed and 'u'
// an unsigned integer), its bytes and its byte order.
struct NpyType {
  char kind = 0;
  std::size_t bytes = 0;
  bool bigEndian = false;
};

// The type `descr` names ("'<f4'", "'>i2'", "'|u1'"; '=' is this machine's
// order); none for any other (a structure, a string, a complex number).
std::optional<NpyType> npyTypeOf(const std::string& descr);

// The bytes of a value for "'<f4'" and "'<f8'"; 0 for any other type.
std::size_t npyFloatBytes(const std::string& descr);

// Whether the file `path` is a regular file that begins with the .npy magic
// ("\x93NUMPY"); false when it cannot be read.
bool hasNpyMagic(const std::string& path);

// What the header of a recording's .npy file says, and where the values of
// the recording lie in the array.
struct NpyHeader {
  NpyType type;                  // a float of 2, 4 or 8 bytes, an integer of 1, 2, 4 or 8
  std::size_t itemBytes = 0;     // type.bytes
  std::uint64_t count = 0;       // values of the recording: the array's, or its chosen column's
  std::uint64_t arrayCount = 0;  // values of the whole array
  std::size_t dataOffset = 0;    // where the array's values begin
  std::uint64_t first = 0;       // the recording's first value, in values after dataOffset
  std::uint64_t stride = 1;      // values from one of the recording's values to the next
  std::uint64_t rowValues = 1;   // values of the array for each of the recording's (a row's)
};

// Parses the header held in the first `size` bytes of a file named `path`,
// for the recording of column `column` (from 1; 0: none). Without a column
// the array is of shape (N,), (N, 1) or (1, N); with one, of shape (N, C) in
// either order, or (N,) as one column. Throws VintrelError "<path>: <why>"
// when it is not an array of floats or integers (either byte order), naming
// the type, when its shape is none of those (an (N, C) without a column says
// how many columns it holds and how to choose one), when `column` lies beyond
// the columns or the array is one row, or the header is cut or malformed.
// REQUIRES: column >= 0.
NpyHeader parseNpyHeader(const std::string& path, const char* bytes, std::size_t size, std::int64_t column = 0);

class NpyFile {
 public:
  // Opens `path`, a regular file only, and reads its header, for the
  // recording of column `column` (from 1; 0: none). Throws as
  // openRegularFile does, VintrelError when it cannot be read, as
  // parseNpyHeader does, or when the file is shorter than its header says.
  explicit NpyFile(std::string path, std::int64_t column = 0);
  ~NpyFile();
  NpyFile(const NpyFile&) = delete;
  NpyFile& operator=(const NpyFile&) = delete;

  // Appends up to `max` next values to `out` and returns how many; fewer than
  // `max` only at the end of the recording. A column's values are read in
  // blocks of rows of about a MiB. Throws VintrelError "<path>: value <i> is
  // infinite" (i from 0; "value <i> of column <c>" for a column) for an
  // infinite value, and
  // as checkUnchangedSinceOpen does, or "changed during the run" for a short
  // read, when the file changes while it is read.
  std::size_t read(std::vector<double>& out, std::size_t max);
  // Passes over up to `max` next values without reading them and returns
  // how many: fewer than `max` only at the end of the array.
  std::size_t skip(std::size_t max);

  std::uint64_t count() const { return header_.count; }
  // The bytes of the file gone through: its header and the rows read or
  // passed over, whole, also when one column of them is read.
  std::uint64_t bytesRead() const { return bytesRead_; }
  // The file as opened: its size and modification time.
  const OpenedFile& file() const { return file_; }

 private:
  std::string path_;
  std::int64_t column_ = 0;
  OpenedFile file_;
  NpyHeader header_;
  std::uint64_t next_ = 0;  // values read so far
  std::uint64_t bytesRead_ = 0;
  std::vector<char> chunk_;
};

}  // namespace vintrel
