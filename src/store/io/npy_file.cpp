/*
 * Turns .npy arrays into a stream of doubles. parseNpyArray splits the raw header into type text,
 * order, shape and data offset; parseNpyHeader narrows that to one recording, described by a first
 * value, a stride and a count. NpyFile's constructor parses the start of the file and checks that
 * the whole array is there. After that, read and skip advance one shared position, next_, so they
 * can be mixed; read loads raw bytes into chunk_ and appendDecoded widens them.
 */
#include "io/npy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "io/file_text.h"

namespace vintrel {

namespace {

[[noreturn]] void bad(const std::string& path, const std::string& why) { throw VintrelError(path + ": " + why); }

// The text that follows the key 'key': in the header dict, blanks skipped.
std::string_view valueOf(const std::string& path, std::string_view dict, std::string_view key) {
  // Searching with the quotes on keeps the key from matching inside a longer word.
  std::string quoted(1, '\'');
  quoted += key;
  quoted += '\'';
  std::size_t at = dict.find(quoted);
  if (at == std::string_view::npos) bad(path, "the .npy header has no " + quoted);
  at += quoted.size();
  while (at < dict.size() && (dict[at] == ' ' || dict[at] == ':')) ++at;
  return dict.substr(at);
}

// Starts at the last, most significant byte: the two bytes 76 00 (hex) give 0 and then 0x76, so
// 118.
std::uint64_t readLittle(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

NpyArray parseNpyArray(const std::string& path, const char* bytes, std::size_t size) {
  const auto* u = reinterpret_cast<const unsigned char*>(bytes);
  if (size < 10 || std::memcmp(bytes, "\x93NUMPY", 6) != 0) bad(path, "not an .npy file (no \\x93NUMPY magic)");
  const int major = u[6];
  if (major < 1 || major > 3) bad(path, ".npy format version " + std::to_string(major) + " is not supported");
  // Version 1 stores the header length in 2 bytes, later versions in 4, so the dict begins at byte
  // 10 or 12. The first size test covers only the 10, hence the second one below.
  const int lenBytes = major == 1 ? 2 : 4;
  const std::size_t prefix = 8 + static_cast<std::size_t>(lenBytes);
  if (size < prefix) bad(path, "the .npy header is cut short");
  const std::uint64_t headerLen = readLittle(u + 8, lenBytes);
  // Subtracting from size, already known to be at least prefix, cannot wrap, whereas adding a huge
  // headerLen to prefix might.
  if (size - prefix < headerLen) bad(path, "the .npy header is cut short");
  const std::string_view dict(bytes + prefix, static_cast<std::size_t>(headerLen));

  NpyArray a;
  const std::string_view descr = valueOf(path, dict, "descr");
  // The search starts at 1 to pass the opening quote. A structured type is written as a list, not
  // a quoted text, and so is refused here.
  const std::size_t descrEnd = descr.size() > 1 && descr[0] == '\'' ? descr.find('\'', 1) : std::string_view::npos;
  if (descrEnd == std::string_view::npos) bad(path, "malformed 'descr' in the .npy header");
  a.descr = std::string(descr.substr(0, descrEnd + 1));

  const std::string_view order = valueOf(path, dict, "fortran_order");
  if (order.starts_with("True")) {
    a.fortranOrder = true;
  } else if (!order.starts_with("False")) {
    bad(path, "malformed 'fortran_order' in the .npy header");
  }

  // "(a, b, ...)" with optional blanks and a trailing comma.
  const std::string_view shape = valueOf(path, dict, "shape");
  const auto blanks = [&shape](std::size_t i) {
    while (i < shape.size() && shape[i] == ' ') ++i;
    return i;
  };
  std::size_t i = 0;
  if (shape.empty() || shape[0] != '(') bad(path, "malformed shape in the .npy header");
  i = blanks(1);
  // Each turn takes one length and what follows it: "(3, 4)" pushes 3, passes the comma and blank,
  // pushes 4 and stops at the bracket. "()" pushes nothing, and "(,)" fails for want of digits.
  while (i < shape.size() && shape[i] != ')') {
    std::uint64_t n = 0;
    const std::size_t digits = i;
    while (i < shape.size() && shape[i] >= '0' && shape[i] <= '9') {
      const auto d = static_cast<std::uint64_t>(shape[i++] - '0');
      // Tested before multiplying, so n * 10 + d cannot wrap. For d = 5 the limit on n is
      // 1844674407370955161, for d = 6 it is one less, so 18446744073709551615 passes and ...616
      // does not.
      if (n > (UINT64_MAX - d) / 10) bad(path, "the shape in the .npy header has a length above 18446744073709551615");
      n = n * 10 + d;
    }
    if (i == digits) bad(path, "malformed shape in the .npy header");
    a.shape.push_back(n);
    i = blanks(i);
    if (i < shape.size() && shape[i] == ',') {
      i = blanks(i + 1);
    } else if (i >= shape.size() || shape[i] != ')') {
      bad(path, "malformed shape in the .npy header");
    }
  }
  if (i >= shape.size()) bad(path, "malformed shape in the .npy header");
  a.dataOffset = prefix + static_cast<std::size_t>(headerLen);
  return a;
}

std::uint64_t npyDataBytes(const std::string& path, const NpyArray& array, std::size_t itemBytes) {
  std::uint64_t bytes = itemBytes;
  for (const std::uint64_t n : array.shape) {
    // A zero length would divide by zero here. It makes the product 0, after which no further
    // length can overflow it.
    if (n != 0 && bytes > UINT64_MAX / n) {
      bad(path, "the shape " + npyShapeText(array.shape) + " of the .npy header holds more bytes than a file can");
    }
    bytes *= n;
  }
  return bytes;
}

std::string npyShapeText(const std::vector<std::uint64_t>& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  // A single length takes a trailing comma, as a Python tuple does: (3,).
  if (shape.size() == 1) text += ",";
  return text + ")";
}

std::optional<NpyType> npyTypeOf(const std::string& descr) {
  // "'<f4'": the quotes, the byte order, the kind and the bytes.
  if (descr.size() < 5 || descr.front() != '\'' || descr.back() != '\'') return std::nullopt;
  // The least size of 5 leaves at least three characters between the quotes, so the order, the
  // kind and a digit can be read without further checks.
  const std::string_view code(descr.data() + 1, descr.size() - 2);
  NpyType t;
  const char order = code[0];
  if (order != '<' && order != '>' && order != '|' && order != '=') return std::nullopt;
  // '<', '=' and '|' all count as little-endian; appendDecoded asserts that the machine is, which
  // makes '=' right.
  t.bigEndian = order == '>';
  t.kind = code[1];
  if (t.kind != 'f' && t.kind != 'i' && t.kind != 'u') return std::nullopt;
  const std::string_view digits = code.substr(2);
  if (digits == "1")
    t.bytes = 1;
  else if (digits == "2")
    t.bytes = 2;
  else if (digits == "4")
    t.bytes = 4;
  else if (digits == "8")
    t.bytes = 8;
  else
    return std::nullopt;
  // The format has no one-byte float, and appendDecoded has no case for one.
  if (t.kind == 'f' && t.bytes == 1) return std::nullopt;
  // '|' is for single bytes only.
  if (order == '|' && t.bytes != 1) return std::nullopt;
  return t;
}

std::size_t npyFloatBytes(const std::string& descr) {
  const std::optional<NpyType> t = npyTypeOf(descr);
  // Half floats and big-endian floats give 0 here although npyTypeOf knows them.
  if (!t || t->kind != 'f' || t->bigEndian || descr[1] == '|' || (t->bytes != 4 && t->bytes != 8)) return 0;
  return t->bytes;
}

bool hasNpyMagic(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Should a FIFO take the file's place after the stat, O_NONBLOCK keeps open from waiting for a
  // writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char magic[6];
  const long long got = preadFully(fd, magic, sizeof magic, 0);
  ::close(fd);
  return got == 6 && std::memcmp(magic, "\x93NUMPY", 6) == 0;
}

NpyHeader parseNpyHeader(const std::string& path, const char* bytes, std::size_t size, std::int64_t column) {
  const NpyArray a = parseNpyArray(path, bytes, size);
  const std::optional<NpyType> type = npyTypeOf(a.descr);
  if (!type) {
    bad(path, "array type " + a.descr +
                  " is not supported: a recording holds floats ('<f2', '<f4', '<f8') or integers ('<i1' to '<i8', "
                  "'<u1' to '<u8'), in either byte order");
  }
  // One dimension, or a row, or rows of one or more columns. The values of a
  // row or a column lie in order whatever fortran_order says.
  const std::vector<std::uint64_t>& shape = a.shape;
  const bool twoD = shape.size() == 2;
  const std::string shapeText = npyShapeText(shape);
  // Lets through (1, 0), an empty row, but refuses other two-dimensional shapes without columns.
  if (shape.size() != 1 && !(twoD && (shape[0] == 1 || shape[1] >= 1))) {
    bad(path, "shape " + shapeText + " is not supported: a recording is an array of shape (N,), (N, 1) or (1, N)");
  }
  // Called only for its overflow check: once it passes, the product of the lengths below cannot
  // wrap.
  npyDataBytes(path, a, type->bytes);
  NpyHeader h;
  h.type = *type;
  h.itemBytes = type->bytes;
  h.arrayCount = twoD ? shape[0] * shape[1] : shape[0];
  h.count = h.arrayCount;
  h.dataOffset = a.dataOffset;
  const std::uint64_t columns = twoD ? shape[1] : 1;
  // (1, 1) is not counted as a row, so column 1 can be chosen from it.
  const bool row = twoD && shape[0] == 1 && shape[1] != 1;
  // The defaults of first, stride and rowValues already describe a recording that is the whole
  // array in order.
  if (column == 0) {
    if (twoD && !row && columns > 1) {
      bad(path, "shape " + shapeText + " holds " + std::to_string(columns) +
                    " columns: a recording is an array of shape (N,), (N, 1) or (1, N); choose one column with "
                    "--column N, 1 to " +
                    std::to_string(columns));
    }
    return h;
  }
  const std::string chosen = "--column " + std::to_string(column);
  if (row) {
    bad(path, chosen + ", but the array of shape " + shapeText +
                  " is one row, read whole as the recording: leave out --column");
  }
  if (static_cast<std::uint64_t>(column) > columns) {
    bad(path, chosen + ", but the array of shape " + shapeText + " holds " + std::to_string(columns) +
                  (columns == 1 ? " column" : " columns"));
  }
  // Column 2 of a (3, 4) array has c = 1. Row-major, first is 1 and stride 4, giving values 1, 5
  // and 9 of the data; column-major, first is 1 * 3 and stride stays 1, giving 3, 4 and 5.
  const auto c = static_cast<std::uint64_t>(column - 1);
  h.count = shape[0];
  h.rowValues = columns;
  if (a.fortranOrder) {
    h.first = c * h.count;  // a column lies whole after the ones before it
  } else {
    h.first = c;  // a value of each row
    h.stride = columns;
  }
  return h;
}

namespace {

// A half-precision float (IEEE 754 binary16) widened.
double halfValue(std::uint16_t h) {
  const int sign = (h >> 15) & 1;
  const int exponent = (h >> 10) & 0x1f;
  const int fraction = h & 0x3ff;
  double v;
  if (exponent == 0) {
    // Exponent 0 marks zero and the subnormals, which have no implied leading bit.
    v = std::ldexp(static_cast<double>(fraction), -24);
  } else if (exponent == 31) {
    v = fraction == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  } else {
    // 0x400 is the implied leading bit, and 25 is the bias 15 plus the 10 fraction bits. 0x3C00
    // has exponent 15 and fraction 0, so 1024 * 2^-10 = 1.
    v = std::ldexp(static_cast<double>(fraction | 0x400), exponent - 25);
  }
  return sign ? -v : v;
}

// The value of `bytes` bytes at `p`, of type `t`.
template <class Bits>
Bits bitsAt(const char* p, bool bigEndian) {
  unsigned char b[sizeof(Bits)];
  // Copied rather than cast, since p need not be aligned for Bits.
  std::memcpy(b, p, sizeof(Bits));
  if (bigEndian) std::reverse(b, b + sizeof(Bits));
  Bits v;
  std::memcpy(&v, b, sizeof(Bits));
  return v;
}

// Appends the `n` values of type `T` stored as `t` says, `step` bytes apart
// from `p` on, widened.
template <class T>
void appendValues(const char* p, std::size_t n, std::size_t step, const NpyType& t, std::vector<double>& out) {
  for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<double>(bitsAt<T>(p + k * step, t.bigEndian)));
}

// Appends the `n` values of type `t`, `step` bytes apart from `p` on, widened.
void appendDecoded(const char* p, std::size_t n, std::size_t step, const NpyType& t, std::vector<double>& out) {
  static_assert(std::endian::native == std::endian::little, "the .npy reader assumes a little-endian machine");
  // One number for kind and size: floats give 20, 40 or 80, signed integers 1 to 8, unsigned ones
  // 101 to 108. For types from npyTypeOf the default is therefore the 8-byte unsigned integer.
  switch (t.kind == 'f' ? 10 * t.bytes : t.kind == 'i' ? t.bytes : 100 + t.bytes) {
    case 20:
      for (std::size_t k = 0; k < n; ++k) out.push_back(halfValue(bitsAt<std::uint16_t>(p + k * step, t.bigEndian)));
      break;
    case 40:
      appendValues<float>(p, n, step, t, out);
      break;
    case 80:
      appendValues<double>(p, n, step, t, out);
      break;
    case 1:
      appendValues<std::int8_t>(p, n, step, t, out);
      break;
    case 2:
      appendValues<std::int16_t>(p, n, step, t, out);
      break;
    case 4:
      appendValues<std::int32_t>(p, n, step, t, out);
      break;
    // A double holds integers exactly up to 2^53; larger 8-byte ones, signed or not, are rounded.
    case 8:
      appendValues<std::int64_t>(p, n, step, t, out);
      break;
    case 101:
      appendValues<std::uint8_t>(p, n, step, t, out);
      break;
    case 102:
      appendValues<std::uint16_t>(p, n, step, t, out);
      break;
    case 104:
      appendValues<std::uint32_t>(p, n, step, t, out);
      break;
    default:
      appendValues<std::uint64_t>(p, n, step, t, out);
      break;
  }
}

// The bytes of rows a read of one column takes at a time, at least a row.
constexpr std::uint64_t kColumnReadBytes = std::uint64_t{1} << 20;

}  // namespace

NpyFile::NpyFile(std::string path, std::int64_t column)
    : path_(std::move(path)), column_(column), file_(openRegularFile(path_, "recording")) {
  // The header must fit in these 64 KiB; a longer one is reported as cut short.
  std::vector<char> head(1 << 16);
  const long long got = preadFully(file_.fd, head.data(), head.size(), 0);
  if (got < 0) {
    const int err = errno;
    throwSystemError("cannot read recording \"" + path_ + "\"", err);
  }
  checkUnchangedSinceOpen(file_, path_, "recording", false);
  header_ = parseNpyHeader(path_, head.data(), static_cast<std::size_t>(got), column_);
  const long long size = file_.bytes;
  // Whole values only: 3998 bytes of '<f4' data hold 999, too few for a header that says 1000. The
  // whole array is required even when one column is read, while extra bytes at the end are
  // accepted.
  const std::uint64_t held = (static_cast<std::uint64_t>(size) - header_.dataOffset) / header_.itemBytes;
  if (held < header_.arrayCount) {
    bad(path_, "the file ends after " + std::to_string(held) + " values; its header says " +
                   std::to_string(header_.arrayCount));
  }
  bytesRead_ = header_.dataOffset;
}

NpyFile::~NpyFile() = default;

std::size_t NpyFile::read(std::vector<double>& out, std::size_t max) {
  const std::uint64_t left = header_.count - next_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, max));
  if (want == 0) return 0;
  const std::size_t item = header_.itemBytes;
  const std::uint64_t stride = header_.stride;
  // Values that lie together are read at once; a value of each row, in
  // blocks of rows, each read from its first value to its last.
  const std::size_t perRead =
      stride == 1 ? want : static_cast<std::size_t>(std::max<std::uint64_t>(1, kColumnReadBytes / (stride * item)));
  // With 4 columns of 8-byte values, a block is 2^20 / 32 = 32768 rows.
  for (std::size_t done = 0; done < want;) {
    const std::size_t n = std::min(perRead, want - done);
    const std::uint64_t first = next_ + done;
    // Ends at the last row's chosen value, not at the row's end: 3 rows of 4 columns take 9
    // values, not 12. Reading whole strides would run past the end of the file for any column but
    // the first.
    chunk_.resize(static_cast<std::size_t>(((n - 1) * stride + 1) * item));
    const auto offset = static_cast<long long>(header_.dataOffset + (header_.first + first * stride) * item);
    const long long got = preadFully(file_.fd, chunk_.data(), chunk_.size(), offset);
    if (got < 0) {
      const int err = errno;
      throwSystemError("cannot read recording \"" + path_ + "\"", err);
    }
    // Comes before the length test, so that a changed file is reported as such before a short read
    // is.
    checkUnchangedSinceOpen(file_, path_, "recording", false);
    if (static_cast<std::size_t>(got) != chunk_.size()) {
      throwChangedDuringRun(path_, "read " + std::to_string(got) + " of the " + std::to_string(chunk_.size()) +
                                       " bytes at byte " + std::to_string(offset));
    }
    const std::size_t from = out.size();
    appendDecoded(chunk_.data(), n, static_cast<std::size_t>(stride * item), header_.type, out);
    if (header_.type.kind == 'f') {
      // NaN passes as a missing value. Only this block's values are looked at, from `from` on,
      // since out may already hold earlier ones.
      for (std::size_t k = from; k < out.size(); ++k) {
        if (!std::isinf(out[k])) continue;
        bad(path_, "value " + std::to_string(first + (k - from)) +
                       (column_ > 0 ? " of column " + std::to_string(column_) : std::string()) + " is infinite");
      }
    }
    done += n;
  }
  // Moved only once all blocks are in: after a throw the position is unchanged, though out may
  // have grown.
  next_ += want;
  // Three values of a column in a 4-column '<f8' array count as 3 * 4 * 8 = 96 bytes.
  bytesRead_ += static_cast<std::uint64_t>(want) * header_.rowValues * item;
  return want;
}

// Does not touch the file, so an infinite value that is passed over raises no error.
std::size_t NpyFile::skip(std::size_t max) {
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(header_.count - next_, max));
  next_ += want;
  bytesRead_ += static_cast<std::uint64_t>(want) * header_.rowValues * header_.itemBytes;
  return want;
}

}  // namespace vintrel
