/*
 * Reads a one-dimensional recording of 4- or 8-byte floats in blocks and hands every value on as a
 * double. Opening the file parses the header from its first bytes and compares the promised count
 * with the file's size, so later calls can rely on the count and the data offset. From then on
 * next_ is the one cursor: reading and skipping both advance it, and each block's file offset is
 * computed from it. Any failure is thrown, naming the file.
 */
#include "io/npy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "base/error.h"
#include "io/file_text.h"

namespace vintrel {

namespace {

[[noreturn]] void bad(const std::string& path, const std::string& why) { throw VintrelError(path + ": " + why); }

// The text that follows the key 'key': in the header dict, blanks skipped.
std::string_view valueOf(const std::string& path, std::string_view dict, std::string_view key) {
  // The quotes belong to the search, so a key matches only as a whole quoted word and not as part
  // of a longer one.
  std::string quoted(1, '\'');
  quoted += key;
  quoted += '\'';
  std::size_t at = dict.find(quoted);
  if (at == std::string_view::npos) bad(path, "the .npy header has no " + quoted);
  at += quoted.size();
  while (at < dict.size() && (dict[at] == ' ' || dict[at] == ':')) ++at;
  return dict.substr(at);
}

// Goes from the last byte down, so the first byte ends up lowest: the bytes 0x76 0x00 give 0, then
// 0x76, which is 118.
std::uint64_t readLittle(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

NpyHeader parseNpyHeader(const std::string& path, const char* bytes, std::size_t size) {
  const auto* u = reinterpret_cast<const unsigned char*>(bytes);
  // The size test comes first: it keeps the magic, the version byte and a two-byte length inside
  // the buffer.
  if (size < 10 || std::memcmp(bytes, "\x93NUMPY", 6) != 0) bad(path, "not an .npy file (no \\x93NUMPY magic)");
  const int major = u[6];
  if (major < 1 || major > 3) bad(path, ".npy format version " + std::to_string(major) + " is not supported");
  // Version 1 stores the header's length in two bytes, later versions in four, so the dict begins
  // at byte 10 or 12. With a length of 118, a version 1 file has its values from byte 128.
  const int lenBytes = major == 1 ? 2 : 4;
  const std::size_t prefix = 8 + static_cast<std::size_t>(lenBytes);
  if (size < prefix) bad(path, "the .npy header is cut short");
  const std::uint64_t headerLen = readLittle(u + 8, lenBytes);
  if (size < prefix + headerLen) bad(path, "the .npy header is cut short");
  const std::string_view dict(bytes + prefix, static_cast<std::size_t>(headerLen));

  NpyHeader h;
  const std::string_view descr = valueOf(path, dict, "descr");
  // The closing quote is part of the match, so a longer type name that merely begins alike is
  // refused, as are big-endian types.
  if (descr.starts_with("'<f4'")) {
    h.itemBytes = 4;
  } else if (descr.starts_with("'<f8'")) {
    h.itemBytes = 8;
  } else {
    const std::size_t end = descr.find(',');
    bad(path, "array type " + std::string(descr.substr(0, end)) +
                  " is not supported: a recording is a 1-D array of '<f4' or '<f8'");
  }
  const std::string_view shape = valueOf(path, dict, "shape");
  // "(n,)" with optional blanks; anything else is not one dimension.
  std::size_t i = 0;
  if (shape.empty() || shape[0] != '(') bad(path, "malformed shape in the .npy header");
  ++i;
  while (i < shape.size() && shape[i] == ' ') ++i;
  std::uint64_t n = 0;
  const std::size_t digits = i;
  while (i < shape.size() && shape[i] >= '0' && shape[i] <= '9')
    n = n * 10 + static_cast<std::uint64_t>(shape[i++] - '0');
  std::size_t j = i;
  while (j < shape.size() && shape[j] == ' ') ++j;
  // Accepts "(500,)" and "(500 ,)". A scalar "()" has no digits, "(500)" has no comma, and "(2,
  // 4)" has something other than the closing bracket right after its comma, so all three are
  // refused.
  if (i == digits || j + 1 >= shape.size() || shape[j] != ',' || shape[j + 1] != ')') {
    const std::size_t close = shape.find(')');
    bad(path, "shape " + std::string(shape.substr(0, close == std::string_view::npos ? 0 : close + 1)) +
                  " is not supported: a recording is a 1-D array");
  }
  h.count = n;
  h.dataOffset = prefix + static_cast<std::size_t>(headerLen);
  return h;
}

// path_ is declared before file_ in the class and so is set first; file_ must open path_, because
// the parameter has been moved from by then.
NpyFile::NpyFile(std::string path) : path_(std::move(path)), file_(openRegularFile(path_, "recording")) {
  // The whole header has to lie within these 64 KiB; parseNpyHeader treats one that runs past them
  // as cut short.
  std::vector<char> head(1 << 16);
  const long long got = preadFully(file_.fd, head.data(), head.size(), 0);
  if (got < 0) throw VintrelError("cannot read recording \"" + path_ + "\": " + systemReason(errno));
  checkUnchangedSinceOpen(file_, path_, "recording", false);
  header_ = parseNpyHeader(path_, head.data(), static_cast<std::size_t>(got));
  const long long size = file_.bytes;
  // Whole values only, as the division rounds down: 4098 bytes after the header hold 1024 values
  // of 4 bytes. Bytes beyond the promised count are tolerated and not read.
  const std::uint64_t held = (static_cast<std::uint64_t>(size) - header_.dataOffset) / header_.itemBytes;
  if (held < header_.count) {
    bad(path_,
        "the file ends after " + std::to_string(held) + " values; its header says " + std::to_string(header_.count));
  }
  bytesRead_ = header_.dataOffset;
}

NpyFile::~NpyFile() = default;

// next_ and bytesRead_ move only after the whole block has been converted. When an exception
// leaves the loop, `out` may already hold the values before the infinite one, while the cursor
// still stands at the block's start.
std::size_t NpyFile::read(std::vector<double>& out, std::size_t max) {
  const std::uint64_t left = header_.count - next_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, max));
  if (want == 0) return 0;
  chunk_.resize(want * header_.itemBytes);
  const long long offset = static_cast<long long>(header_.dataOffset + next_ * header_.itemBytes);
  const long long got = preadFully(file_.fd, chunk_.data(), chunk_.size(), offset);
  if (got < 0) throw VintrelError("cannot read recording \"" + path_ + "\": " + systemReason(errno));
  checkUnchangedSinceOpen(file_, path_, "recording", false);
  if (static_cast<std::size_t>(got) != chunk_.size()) {
    throwChangedDuringRun(path_, "read " + std::to_string(got) + " of the " + std::to_string(chunk_.size()) +
                                     " bytes at byte " + std::to_string(offset));
  }
  // The bytes are copied into the float or double as they lie in the file, which is right only
  // where memory has the file's byte order.
  static_assert(std::endian::native == std::endian::little, "the .npy reader assumes a little-endian machine");
  for (std::size_t k = 0; k < want; ++k) {
    double v;
    if (header_.itemBytes == 4) {
      float f;
      std::memcpy(&f, chunk_.data() + k * 4, 4);
      v = f;
    } else {
      std::memcpy(&v, chunk_.data() + k * 8, 8);
    }
    // Only infinities are refused; a NaN passes through to `out` as a missing value.
    if (std::isinf(v)) bad(path_, "value " + std::to_string(next_ + k) + " is infinite");
    out.push_back(v);
  }
  next_ += want;
  bytesRead_ += static_cast<std::uint64_t>(got);
  return want;
}

// Counts the skipped bytes as read, so bytesRead_ stays equal to the data offset plus next_ times
// the item size, whichever of the two calls moved the cursor.
std::size_t NpyFile::skip(std::size_t max) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(header_.count - next_, max));
  next_ += want;
  bytesRead_ += want * header_.itemBytes;
  return want;
}

}  // namespace vintrel
