// A recording stored as a NumPy .npy file: a 1-D array of little-endian
// float32 ('<f4') or float64 ('<f8') values, read in blocks.
//
// A NaN value is a missing value; an infinite one is an error.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The bytes of a value for "'<f4'" and "'<f8'"; 0 for any other type.
std::size_t npyFloatBytes(const std::string& descr);

// Whether the file `path` is a regular file that begins with the .npy magic
// ("\x93NUMPY"); false when it cannot be read.
bool hasNpyMagic(const std::string& path);

// What the header of a recording's .npy file says.
struct NpyHeader {
  std::size_t itemBytes = 0;   // 4 or 8
  std::uint64_t count = 0;     // values in the array
  std::size_t dataOffset = 0;  // where the values begin
};

// Parses the header held in the first `size` bytes of a file named `path`.
// Throws VintrelError "<path>: <why>" when it is not a 1-D little-endian
// float32 or float64 array, or the header is cut or malformed.
NpyHeader parseNpyHeader(const std::string& path, const char* bytes, std::size_t size);

class NpyFile {
 public:
  // Opens `path`, a regular file only, and reads its header. Throws as
  // openRegularFile does, VintrelError when it cannot be read, as
  // parseNpyHeader does, or when the file is shorter than its header says.
  explicit NpyFile(std::string path);
  ~NpyFile();
  NpyFile(const NpyFile&) = delete;
  NpyFile& operator=(const NpyFile&) = delete;

  // Appends up to `max` next values to `out` and returns how many; fewer than
  // `max` only at the end of the array. Throws VintrelError
  // "<path>: value <i> is infinite" (i from 0) for an infinite value, and
  // as checkUnchangedSinceOpen does, or "changed during the run" for a short
  // read, when the file changes while it is read.
  std::size_t read(std::vector<double>& out, std::size_t max);
  // Passes over up to `max` next values without reading them and returns
  // how many: fewer than `max` only at the end of the array.
  std::size_t skip(std::size_t max);

  std::uint64_t count() const { return header_.count; }
  std::uint64_t bytesRead() const { return bytesRead_; }
  // The file as opened: its size and modification time.
  const OpenedFile& file() const { return file_; }

 private:
  std::string path_;
  OpenedFile file_;
  NpyHeader header_;
  std::uint64_t next_ = 0;  // values read so far
  std::uint64_t bytesRead_ = 0;
  std::vector<char> chunk_;
};

}  // namespace vintrel
