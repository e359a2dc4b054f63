/*
 * Reads pages stored as 2-D .npy arrays of floats or doubles into pages of floats, and builds the
 * header for writing such a page. The header is parsed and held against the file's size first,
 * which gives the offset of each row. Whole pages and chosen rows are then both cut into runs of
 * neighbouring rows, which readRuns spreads over the threads. Faults are gathered per run and
 * thrown after the loop, so the one reported does not depend on thread timing.
 */
#include "pages/npy_page.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/error.h"
#include "base/threads.h"
#include "io/npy_file.h"

namespace vintrel {

namespace {

// Values and header lengths are copied from the file without swapping bytes.
static_assert(std::endian::native == std::endian::little, "the .npy reader assumes a little-endian machine");

[[noreturn]] void bad(const std::string& path, const std::string& why) { throw VintrelError(path + ": " + why); }

// Bytes of the header read at first; a longer header is read whole after.
constexpr std::size_t kHeadBytes = 4096;
// The largest header taken: numpy writes a few hundred bytes.
constexpr std::size_t kMaxHeadBytes = std::size_t{1} << 20;
// Bytes of the file one task reads; a page of fewer bytes than two tasks is
// read on the calling thread.
constexpr std::uint64_t kTaskBytes = std::uint64_t{1} << 20;

// Rows [row, row + count) of the file, read into `out`.
struct RowRun {
  std::int64_t row = 0;
  std::int64_t count = 0;
  // Where the run's first row goes. Runs cover separate parts of the output, so threads can fill
  // them without a lock.
  float* out = nullptr;
};

// The first fault of a task.
struct RunFault {
  enum Kind { kNone, kReadError, kShort, kNaN, kInfinite, kOutOfRange } kind = kNone;
  int err = 0;
  std::int64_t row = 0;
  std::int64_t value = 0;
};

// Index of the first of the `n` floats at `v` that is NaN or infinite; n when none is.
std::size_t firstNonFinite(const float* v, std::size_t n) {
  // The first inner loop has no early exit, which suits vector code; the exact position is
  // searched only in a block known to hold a bad value.
  constexpr std::size_t kBlock = 512;
  for (std::size_t i = 0; i < n; i += kBlock) {
    const std::size_t end = std::min(n, i + kBlock);
    std::uint32_t any = 0;
    for (std::size_t j = i; j < end; ++j) {
      std::uint32_t bits;
      std::memcpy(&bits, v + j, 4);
      // An exponent with all bits set marks both NaN and infinity.
      any |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (any != 0) {
      for (std::size_t j = i; j < end; ++j) {
        if (!std::isfinite(v[j])) return j;
      }
    }
  }
  return n;
}

// Rounds the `n` doubles at `in` to floats at `out`; returns the index of the
// first that is NaN, infinite or outside the float range, n when none is.
std::size_t roundDoubles(const double* in, std::size_t n, float* out) {
  std::uint32_t any = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // A finite double too large for a float, such as 1e39, becomes infinity here, so one test on
    // the result finds all three faults.
    const auto f = static_cast<float>(in[j]);
    out[j] = f;
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    any |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  if (any == 0) return n;
  for (std::size_t j = 0; j < n; ++j) {
    if (!std::isfinite(out[j])) return j;
  }
  return n;
}

// Reads one run, in pieces of at most a task's bytes; returns its first fault.
RunFault readRun(const OpenedFile& f, const NpyPageHeader& h, const RowRun& run) {
  RunFault fault;
  const std::size_t width = static_cast<std::size_t>(h.width);
  const std::size_t rowBytes = static_cast<std::size_t>(h.rowBytes());
  thread_local std::vector<double> wide;  // the pool thread's, kept from run to run
  // A row of 1000 floats is 4000 bytes, so a piece holds 262 rows. A row larger than a task's
  // bytes is read as a piece of its own.
  const auto rowsPerPiece = static_cast<std::int64_t>(std::max<std::uint64_t>(1, kTaskBytes / rowBytes));
  for (std::int64_t done = 0; done < run.count;) {
    const std::int64_t rows = std::min(rowsPerPiece, run.count - done);
    float* const out = run.out + static_cast<std::size_t>(done) * width;
    const std::size_t bytes = static_cast<std::size_t>(rows) * rowBytes;
    char* target = reinterpret_cast<char*>(out);
    // Doubles go through the thread's buffer, while floats are read straight into the output.
    if (h.itemBytes == 8) {
      wide.resize(static_cast<std::size_t>(rows) * width);
      target = reinterpret_cast<char*>(wide.data());
    }
    const long long got = preadFully(f.fd, target, bytes, static_cast<long long>(h.rowAt(run.row + done)));
    // errno is taken at once, before another call can change it. Row and value stay 0, as these
    // two kinds of fault do not use them.
    if (got < 0) return {RunFault::kReadError, errno, 0, 0};
    if (static_cast<std::size_t>(got) != bytes) return {RunFault::kShort, 0, 0, 0};
    const std::size_t n = static_cast<std::size_t>(rows) * width;
    const std::size_t at = h.itemBytes == 8 ? roundDoubles(wide.data(), n, out) : firstNonFinite(out, n);
    if (at < n) {
      // The index counts from the start of this piece: with a width of 4, index 9 is value 1 of
      // the piece's third row.
      fault.row = run.row + done + static_cast<std::int64_t>(at / width);
      fault.value = static_cast<std::int64_t>(at % width);
      // The kind is judged on the value as stored in the file. After rounding, a double out of
      // range could not be told from a true infinity.
      const double v = h.itemBytes == 8 ? wide[at] : static_cast<double>(out[at]);
      fault.kind = std::isnan(v) ? RunFault::kNaN : std::isinf(v) ? RunFault::kInfinite : RunFault::kOutOfRange;
      return fault;
    }
    done += rows;
  }
  return fault;
}

// Reads `runs` on the run's threads, telling `sink` (when set) each run once
// read; then throws the first fault in run order.
void readRuns(const OpenedFile& f, const std::string& fileName, const NpyPageHeader& h, const std::vector<RowRun>& runs,
              ParsedSeriesSink* sink, std::int64_t firstRow) {
  // One slot per run, because an exception must not leave an OpenMP loop; the slots are examined
  // once all runs are done.
  std::vector<RunFault> faults(runs.size());
  std::uint64_t bytes = 0;
  for (const RowRun& run : runs) bytes += static_cast<std::uint64_t>(run.count) * h.rowBytes();
  const bool parallel = runs.size() > 1 && bytes >= 2 * kTaskBytes && threadCount() > 1;
#pragma omp parallel for schedule(dynamic, 1) if (parallel)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(runs.size()); ++i) {
    const RowRun& run = runs[static_cast<std::size_t>(i)];
    faults[static_cast<std::size_t>(i)] = readRun(f, h, run);
    // The sink may be called from several threads and in any order of runs. It can receive good
    // runs of a page that is rejected afterwards because another run failed.
    if (sink != nullptr && faults[static_cast<std::size_t>(i)].kind == RunFault::kNone) {
      sink->parsed(static_cast<std::size_t>(run.row - firstRow), static_cast<std::size_t>(run.count), run.out);
    }
  }
  // The order of these checks matters: read errors come first, then a changed file, then missing
  // data, and bad values last. Otherwise values from a file being rewritten could be reported as
  // faults of the data.
  for (const RunFault& fault : faults) {
    if (fault.kind == RunFault::kReadError) throwSystemError("cannot read page file \"" + fileName + "\"", fault.err);
  }
  checkUnchangedSinceOpen(f, fileName, "page file", false);
  for (const RunFault& fault : faults) {
    if (fault.kind == RunFault::kShort) throwChangedDuringRun(fileName, "its data ended early");
  }
  for (const RunFault& fault : faults) {
    if (fault.kind == RunFault::kNone) continue;
    const std::string where =
        fileName + ": row " + std::to_string(fault.row) + ": value " + std::to_string(fault.value) + " is ";
    if (fault.kind == RunFault::kNaN) throw VintrelError(where + "NaN");
    if (fault.kind == RunFault::kInfinite) throw VintrelError(where + "infinite");
    throw VintrelError(where + "outside the range of a 32-bit float");
  }
}

}  // namespace

bool isNpyPageName(std::string_view fileName) { return fileName.ends_with(".npy"); }

NpyPageHeader readNpyPageHeader(const OpenedFile& f, const std::string& fileName) {
  std::vector<char> head(static_cast<std::size_t>(std::min<std::int64_t>(f.bytes, kHeadBytes)));
  long long got = preadFully(f.fd, head.data(), head.size(), 0);
  // The 12 bytes are six of magic, two of version and a four-byte header length. The stated length
  // is capped by the file's size and kMaxHeadBytes, so a corrupt one cannot ask for a huge buffer.
  if (got >= 12 && std::memcmp(head.data(), "\x93NUMPY", 6) == 0 && head[6] >= 2 && head[6] <= 3) {
    // Versions 2 and 3 may hold a longer header: read it whole.
    std::uint32_t len;
    std::memcpy(&len, head.data() + 8, 4);
    const std::size_t whole =
        std::min<std::size_t>({std::size_t{12} + len, kMaxHeadBytes, static_cast<std::size_t>(f.bytes)});
    if (whole > head.size()) {
      head.resize(whole);
      got = preadFully(f.fd, head.data(), head.size(), 0);
    }
  } else if (got >= 10 && std::memcmp(head.data(), "\x93NUMPY", 6) == 0 && head[6] == 1) {
    // Version 1 has a two-byte length, low byte first, so the header ends by byte 65545 and needs
    // no other cap than the file's size. The casts keep bytes above 127 from turning negative.
    const std::size_t whole = std::min<std::size_t>(
        std::size_t{10} + static_cast<unsigned char>(head[8]) + (std::size_t{static_cast<unsigned char>(head[9])} << 8),
        static_cast<std::size_t>(f.bytes));
    if (whole > head.size()) {
      head.resize(whole);
      got = preadFully(f.fd, head.data(), head.size(), 0);
    }
  }
  // Covers whichever read came last; a failed first read enters neither branch above.
  if (got < 0) throwSystemError("cannot read page file \"" + fileName + "\"", errno);
  const NpyArray a = parseNpyArray(fileName, head.data(), static_cast<std::size_t>(got));
  NpyPageHeader h;
  h.itemBytes = npyFloatBytes(a.descr);
  if (h.itemBytes == 0) {
    bad(fileName, "array type " + a.descr + " is not supported: a page is a 2-D array of '<f4' or '<f8'");
  }
  if (a.shape.size() != 2) {
    bad(fileName, "shape " + npyShapeText(a.shape) + " is not supported: a page is a 2-D array (series, values)");
  }
  if (a.fortranOrder) bad(fileName, "the array is in Fortran order: a page is a C-order array (np.save of a C array)");
  const std::uint64_t need = npyDataBytes(fileName, a, h.itemBytes);
  const auto held = static_cast<std::uint64_t>(f.bytes) - a.dataOffset;
  // The data must fill the file exactly. A later read that comes up short can therefore be blamed
  // on a change of the file.
  if (held < need) {
    bad(fileName, "the file ends after " + std::to_string(held) + " bytes of data; its shape " + npyShapeText(a.shape) +
                      " of " + a.descr + " needs " + std::to_string(need));
  }
  if (held > need) {
    bad(fileName, std::to_string(held - need) + " bytes follow the data of its shape " + npyShapeText(a.shape));
  }
  // Rows without values would make the row size 0, by which loadNpyPage divides.
  if (a.shape[0] > 0 && a.shape[1] == 0) bad(fileName, "shape " + npyShapeText(a.shape) + ": its series hold no value");
  h.series = static_cast<std::int64_t>(a.shape[0]);
  h.width = static_cast<std::int64_t>(a.shape[1]);
  h.dataOffset = a.dataOffset;
  return h;
}

void takeNpyPageShape(const std::string& fileName, const NpyPageHeader& h, std::int64_t& len, std::int64_t& width,
                      DatabaseWidth& dbWidth) {
  const bool detect = len == -1;
  // An empty page neither sets the database's width nor is held to it, whatever its shape says.
  if (h.series > 0) {
    if (dbWidth.width == -1) {
      dbWidth.width = h.width;
      dbWidth.file = fileName;
      dbWidth.line = 0;
    } else if (h.width != dbWidth.width) {
      bad(fileName, "series of " + std::to_string(h.width) + " values, expected " + std::to_string(dbWidth.width) +
                        " as in " + dbWidth.file);
    }
  }
  // A length of -1 asks for the shape to be filled in; an empty page seen before the width is
  // known gets width 0.
  if (detect) {
    len = h.series;
    width = dbWidth.width != -1 ? dbWidth.width : 0;
  } else if (h.series != len) {
    bad(fileName, std::to_string(h.series) + " series, expected " + std::to_string(len));
  }
}

std::uint64_t loadNpyPage(const OpenedFile& f, const std::string& fileName, std::int64_t k, PageContainer& page,
                          std::int64_t& len, std::int64_t& width, DatabaseWidth& dbWidth, PageLedger* ledger,
                          SeriesStarts* starts, ParsedSeriesSink* sink) {
  releasePage(page);
  const NpyPageHeader h = readNpyPageHeader(f, fileName);
  if (ledger != nullptr) ledger->seeFile(k, fileName, f.bytes, f.mtime);
  takeNpyPageShape(fileName, h, len, width, dbWidth);
  page.reset(width, static_cast<std::size_t>(len));
  // These offsets let a later pass find rows again; readChosenSeries compares their count and the
  // first one with the header it reads then.
  if (starts != nullptr) {
    starts->resize(static_cast<std::size_t>(len));
    for (std::int64_t i = 0; i < len; ++i) (*starts)[static_cast<std::size_t>(i)] = h.rowAt(i);
  }
  if (len > 0) {
    float* const out = page.appendSeries(static_cast<std::size_t>(len));
    // The sink is prepared before the first run can reach it, and not at all for an empty page.
    if (sink != nullptr) sink->prepare(static_cast<std::size_t>(len), width, true);
    const auto rowsPerTask = static_cast<std::int64_t>(std::max<std::uint64_t>(1, kTaskBytes / h.rowBytes()));
    std::vector<RowRun> runs;
    for (std::int64_t row = 0; row < len; row += rowsPerTask) {
      runs.push_back({row, std::min(rowsPerTask, len - row), out + static_cast<std::size_t>(row * width)});
    }
    try {
      readRuns(f, fileName, h, runs, sink, 0);
    } catch (const VintrelError&) {
      // Some runs may have been written already, so the page is released rather than left partly
      // filled.
      releasePage(page);
      throw;
    }
  }
  if (ledger != nullptr) ledger->seeShape(k, fileName, static_cast<std::int64_t>(page.size()), page.width());
  return static_cast<std::uint64_t>(f.bytes);
}

void readNpyRows(const OpenedFile& f, const std::string& fileName, const NpyPageHeader& h,
                 const std::vector<std::int64_t>& rows, float* out) {
  std::vector<RowRun> runs;
  const auto rowsPerTask = static_cast<std::int64_t>(std::max<std::uint64_t>(1, kTaskBytes / h.rowBytes()));
  // Rows 3, 4, 5, 9 become a run of three and a run of one, the second written three rows into the
  // output. A repeated row starts a new run, and a long stretch is cut at a task's size.
  for (std::size_t a = 0; a < rows.size();) {
    std::size_t b = a + 1;
    while (b < rows.size() && rows[b] == rows[b - 1] + 1 && static_cast<std::int64_t>(b - a) < rowsPerTask) ++b;
    runs.push_back({rows[a], static_cast<std::int64_t>(b - a), out + a * static_cast<std::size_t>(h.width)});
    a = b;
  }
  readRuns(f, fileName, h, runs, nullptr, 0);
}

std::string npyPageHeader(std::int64_t series, std::int64_t width) {
  // Spaces pad the header so that the data starts at a multiple of 64 bytes. For 3 series of 4
  // values the text has 59 characters; 58 spaces and the newline make it 118, and with the 10
  // bytes before it the header takes 128.
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(series) + ", " +
                     std::to_string(width) + "), }";
  while ((10 + dict.size() + 1) % 64 != 0) dict += ' ';
  dict += '\n';
  std::string head = "\x93NUMPY";
  head += '\x01';
  // Added as a character, since a zero byte in a string literal would end the text.
  head += '\0';
  head += static_cast<char>(dict.size() & 0xff);
  head += static_cast<char>(dict.size() >> 8);
  return head + dict;
}

}  // namespace vintrel
