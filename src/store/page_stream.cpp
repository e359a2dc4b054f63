#include "store/page_stream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/threads.h"
#include "store/page_reader.h"

namespace vintrel {

namespace {

struct StreamSettings {
  std::size_t bufferBytes = kReadBufferBytes;
  std::size_t ranges = 0;
  std::function<void()> betweenSweeps;
};

StreamSettings& settings() {
  static StreamSettings s;
  return s;
}

std::atomic<std::uint64_t> gLoads{0};

// A thread's read buffer, kept from page to page. It remembers which bytes of
// which sweep it holds, so that a part the same thread counted whole in its
// buffer is parsed from there without a second read (a small file).
struct alignas(64) ReadBuffer {  // one cache line of its own: threads write theirs at once
  char* data = nullptr;          // a slice of ReadBuffers::block, or grown
  std::size_t capacity = 0;
  std::unique_ptr<char[]> grown;  // the buffer once a line outgrew its slice
  std::uint64_t load = 0;         // the sweep whose bytes it holds; 0: none
  std::int64_t heldFrom = 0;
  std::size_t held = 0;
};

// The read buffers of the threads of one caller's sweeps, by thread number.
// The caller makes them all at once before its first sweep: a thread's own
// first allocation costs an arena of the allocator, which took milliseconds
// on the first page.
struct ReadBuffers {
  std::unique_ptr<char[]> block;
  std::size_t bytesEach = 0;
  std::vector<ReadBuffer> of;
};

ReadBuffers& callerBuffers() {
  thread_local ReadBuffers b;
  const std::size_t want = std::max<std::size_t>(1, settings().bufferBytes);
  const auto threads = static_cast<std::size_t>(std::max(1, threadCount()));
  if (b.bytesEach != want || b.of.size() < threads) {
    b.of.clear();
    b.block.reset(new char[want * threads]);
    b.bytesEach = want;
    b.of.resize(threads);
    for (std::size_t i = 0; i < threads; ++i) {
      b.of[i].data = b.block.get() + i * want;
      b.of[i].capacity = want;
    }
  }
  return b;
}

// The buffer of the calling thread of a sweep: the parallel steps run at
// most threadCount() threads (setThreadCount sets the runtime's count).
ReadBuffer& bufferOf(ReadBuffers& buffers) { return buffers.of.at(static_cast<std::size_t>(threadNumber())); }

// The lines of a file from byte `from` on, read as needed up to byte `limit`
// into a thread's buffer. A line cut by a piece's end is moved to the front
// of the buffer and read on; a line longer than the buffer grows it.
class LineWindow {
 public:
  LineWindow(ReadBuffer& buffer, int fd, std::int64_t from, std::int64_t limit, std::uint64_t load)
      : b_(buffer), fd_(fd), load_(load), base_(from), readAt_(from), limit_(limit) {
    if (b_.load == load && from >= b_.heldFrom && limit <= b_.heldFrom + static_cast<std::int64_t>(b_.held)) {
      // Bytes this thread read in the first sweep: no second read.
      begin_ = static_cast<std::size_t>(from - b_.heldFrom);
      end_ = static_cast<std::size_t>(limit - b_.heldFrom);
      base_ = b_.heldFrom;
      readAt_ = limit;
    }
  }

  ~LineWindow() {
    b_.load = load_;
    b_.heldFrom = base_;
    b_.held = end_;
  }

  LineWindow(const LineWindow&) = delete;
  LineWindow& operator=(const LineWindow&) = delete;

  // Takes the next line, as nextLine() does; false when no text is left
  // before the limit (or where a read came back short or failed).
  bool next(Line& line) {
    if (begin_ == end_ && !fill()) return false;
    std::size_t scanFrom = begin_;
    const char* nl = nullptr;
    while (true) {
      nl = static_cast<const char*>(std::memchr(b_.data + scanFrom, '\n', end_ - scanFrom));
      if (nl != nullptr) break;
      const std::size_t scanned = end_ - begin_;
      if (!fill()) break;
      scanFrom = begin_ + scanned;
    }
    const char* const p = b_.data + begin_;
    const char* const end = nl != nullptr ? nl : b_.data + end_;
    line.begin = p;
    line.end = (end != p && end[-1] == '\r') ? end - 1 : end;
    begin_ = nl != nullptr ? static_cast<std::size_t>(nl + 1 - b_.data) : end_;
    return true;
  }

  // Moves past the first line feed before byte `before`; false, having
  // passed over everything before it, when there is none.
  bool skipPastFeedBefore(std::int64_t before) {
    while (true) {
      const auto stop = static_cast<std::size_t>(std::min<std::int64_t>(before - base_, end_));
      if (stop > begin_) {
        const char* nl = static_cast<const char*>(std::memchr(b_.data + begin_, '\n', stop - begin_));
        if (nl != nullptr) {
          begin_ = static_cast<std::size_t>(nl + 1 - b_.data);
          return true;
        }
        begin_ = stop;
      }
      if (base_ + static_cast<std::int64_t>(begin_) >= before || !fill()) return false;
    }
  }

  // The file offset of the next line.
  std::int64_t offset() const { return base_ + static_cast<std::int64_t>(begin_); }
  // The end of the bytes read: a line parser may read up to it.
  const char* readEnd() const { return b_.data + end_; }

  std::int64_t shortAt = -1;  // where a read came back short: the file ended there
  int error = 0;              // errno of a failed read

 private:
  // Reads the next piece behind the bytes not yet taken; false when nothing
  // more is read.
  bool fill() {
    if (readAt_ >= limit_) return false;
    const std::size_t kept = end_ - begin_;
    if (begin_ > 0) {
      std::memmove(b_.data, b_.data + begin_, kept);
      base_ += static_cast<std::int64_t>(begin_);
      begin_ = 0;
      end_ = kept;
    }
    if (end_ == b_.capacity) grow();
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(b_.capacity - end_), limit_ - readAt_));
    const long long got = preadFully(fd_, b_.data + end_, want, readAt_, want);
    if (got < 0) {
      error = errno;
      limit_ = readAt_;
      return false;
    }
    if (static_cast<std::size_t>(got) < want) {
      shortAt = readAt_ + got;
      limit_ = shortAt;
    }
    end_ += static_cast<std::size_t>(got);
    readAt_ += got;
    return got > 0;
  }

  // Doubles the buffer, keeping what it holds: one line is longer than it.
  void grow() {
    const std::size_t capacity = b_.capacity * 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    std::memcpy(data.get(), b_.data, end_);
    b_.grown = std::move(data);
    b_.data = b_.grown.get();
    b_.capacity = capacity;
  }

  ReadBuffer& b_;
  const int fd_;
  const std::uint64_t load_;
  std::int64_t base_;      // file offset of the buffer's first byte
  std::size_t begin_ = 0;  // the next line starts at data[begin_]
  std::size_t end_ = 0;    // data[0, end_) is read
  std::int64_t readAt_;    // file offset of the next read: base_ + end_
  std::int64_t limit_;
};

// How a sweep's reads ended on one part.
struct ReadEnd {
  std::int64_t shortAt = -1;
  int error = 0;
  void take(const LineWindow& w) {
    shortAt = w.shortAt;
    error = w.error;
  }
};

// Throws when a read of the sweep failed, came back short, or the file
// changed since it was opened.
void checkReads(const std::vector<ReadEnd>& ends, const OpenedFile& f, const std::string& path) {
  std::int64_t shortAt = -1;
  for (const ReadEnd& e : ends) {
    if (e.error != 0) throwSystemError("cannot read page file \"" + path + "\"", e.error);
    if (e.shortAt >= 0 && (shortAt < 0 || e.shortAt < shortAt)) shortAt = e.shortAt;
  }
  // The file ended early: it was read up to there.
  if (shortAt >= 0) checkReadInFull(f, path, shortAt);
  checkUnchangedSinceOpen(f, path, "page file", true);
}

// The byte range `i` of `n` of a file of `size` bytes.
std::int64_t rangeBound(std::int64_t size, std::size_t n, std::size_t i) {
  const auto u = static_cast<std::int64_t>(n);
  const auto k = static_cast<std::int64_t>(i);
  return size / u * k + size % u * k / u;
}

// The first sweep on range [from, to) of the file: finds where its part
// begins and counts its lines.
struct RangeCount {
  FilePart part;
  std::int64_t firstSeriesLine = 0;  // within the part, from 1; 0 when none
  std::int64_t firstSeriesValues = 0;
  bool empty = false;  // no line starts in the range
  ReadEnd read;
};

RangeCount countRange(ReadBuffer& buffer, int fd, std::int64_t size, std::int64_t from, std::int64_t to, bool first,
                      std::uint64_t load) {
  RangeCount c;
  LineWindow w(buffer, fd, from, size, load);
  if (!first && !w.skipPastFeedBefore(to)) {
    c.empty = true;
    c.read.take(w);
    return c;
  }
  c.part.begin = w.offset();
  Line line;
  std::int64_t lines = 0;
  std::int64_t series = 0;
  // The part's last line is the one that ends at or after `to`.
  while (w.offset() <= to && w.next(line)) {
    ++lines;
    if (!isSeriesLine(line)) continue;
    if (series == 0) {
      c.firstSeriesLine = lines;
      c.firstSeriesValues = countValues(line);
    }
    ++series;
  }
  c.part.end = w.offset();
  c.part.lines = lines;
  c.part.seriesLines = series;
  c.read.take(w);
  return c;
}

// The second sweep on one part: its series lines into `out`, at most
// part.seriesLines of them.
struct PartParse {
  PartFault fault;
  std::string token;  // the fault's token: the buffer it lies in is read over
  std::int64_t lines = 0;
  std::int64_t seriesLines = 0;
  ReadEnd read;
};

PartParse parsePart(ReadBuffer& buffer, int fd, const FilePart& part, std::uint64_t load, std::int64_t width,
                    SeriesLineKernel parse, float* out, std::uint64_t* starts) {
  PartParse r;
  LineWindow w(buffer, fd, part.begin, part.end, load);
  Line line;
  std::int64_t lines = 0;
  std::int64_t series = 0;
  std::int64_t at = w.offset();
  while (w.next(line)) {
    ++lines;
    const std::int64_t lineStart = at;
    at = w.offset();
    if (!isSeriesLine(line)) continue;
    if (series < part.seriesLines) {
      const LineFault fault = parse(line, width, w.readEnd(), out + series * width);
      if (fault.kind != LineFault::kNone) {
        r.fault = {fault, part.linesBefore + lines};
        r.token.assign(fault.token);
        break;
      }
      if (starts != nullptr) starts[series] = static_cast<std::uint64_t>(lineStart);
    }
    ++series;
  }
  r.lines = lines;
  r.seriesLines = series;
  r.read.take(w);
  return r;
}

}  // namespace

FileParts countFileParts(const OpenedFile& f, const std::string& path) {
  FileParts counted;
  counted.load = ++gLoads;
  const std::int64_t size = f.bytes;
  const std::size_t wanted = settings().ranges;
  const std::size_t n = wanted != 0 ? wanted : textParts(static_cast<std::size_t>(size));
  std::vector<RangeCount> ranges(n);
  ReadBuffers& buffers = callerBuffers();
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
    const auto u = static_cast<std::size_t>(i);
    ranges[u] = countRange(bufferOf(buffers), f.fd, size, rangeBound(size, n, u), rangeBound(size, n, u + 1), u == 0,
                           counted.load);
  }
  std::vector<ReadEnd> ends;
  ends.reserve(n);
  for (const RangeCount& r : ranges) ends.push_back(r.read);
  checkReads(ends, f, path);

  for (const RangeCount& r : ranges) {
    if (r.empty || r.part.end == r.part.begin) continue;
    // Parts counted by different threads meet where the one before ends,
    // unless the file was written to between their reads.
    const std::int64_t expected = counted.parts.empty() ? 0 : counted.parts.back().end;
    if (r.part.begin != expected) throwChangedDuringRun(path, "written to while it was read");
    FilePart part = r.part;
    part.linesBefore = counted.lines;
    part.seriesBefore = counted.seriesLines;
    if (counted.firstSeriesLine == 0 && r.firstSeriesLine != 0) {
      counted.firstSeriesLine = counted.lines + r.firstSeriesLine;
      counted.firstSeriesValues = r.firstSeriesValues;
    }
    counted.lines += part.lines;
    counted.seriesLines += part.seriesLines;
    counted.parts.push_back(part);
  }
  const std::int64_t reached = counted.parts.empty() ? 0 : counted.parts.back().end;
  if (reached != size) throwChangedDuringRun(path, "written to while it was read");
  return counted;
}

void parseFileParts(const OpenedFile& f, const std::string& path, const FileParts& counted, std::int64_t width,
                    float* out, const DatabaseWidth& origin, std::uint64_t* starts) {
  if (settings().betweenSweeps) settings().betweenSweeps();
  const std::size_t n = counted.parts.size();
  const SeriesLineKernel parse = activeLineParser().parse;
  std::vector<PartParse> parsed(n);
  ReadBuffers& buffers = callerBuffers();
#pragma omp parallel for schedule(dynamic, 1) if (n > 1)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
    const auto u = static_cast<std::size_t>(i);
    const FilePart& part = counted.parts[u];
    parsed[u] = parsePart(bufferOf(buffers), f.fd, part, counted.load, width, parse, out + part.seriesBefore * width,
                          starts != nullptr ? starts + part.seriesBefore : nullptr);
  }
  std::vector<ReadEnd> ends;
  ends.reserve(n);
  for (const PartParse& p : parsed) ends.push_back(p.read);
  checkReads(ends, f, path);
  // A part that now holds other lines than counted was written to between
  // the sweeps, however its size and modification time look.
  std::vector<PartFault> faults;
  faults.reserve(n);
  for (std::size_t u = 0; u < n; ++u) {
    const PartParse& p = parsed[u];
    const FilePart& part = counted.parts[u];
    if (p.fault.fault.kind == LineFault::kNone && (p.lines != part.lines || p.seriesLines != part.seriesLines)) {
      throwChangedDuringRun(path, "written to while it was read");
    }
    faults.push_back(p.fault);
    faults.back().fault.token = p.token;
  }
  throwFirstFault(faults, path, width, origin);
}

PageStreamScope::PageStreamScope(std::size_t bufferBytes, std::size_t ranges, std::function<void()> betweenSweeps) {
  settings() = StreamSettings{bufferBytes, ranges, std::move(betweenSweeps)};
}

PageStreamScope::~PageStreamScope() { settings() = StreamSettings{}; }

}  // namespace vintrel
