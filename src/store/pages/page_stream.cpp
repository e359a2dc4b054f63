#include "pages/page_stream.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/threads.h"
#include "kernels/kernels.h"
#include "pages/page_reader.h"

namespace vintrel {

namespace {

// The buffer size and the parts of a sweep, changed only by PageStreamScope
// for tests, as KernelScope changes the kernels.
struct StreamSettings {
  std::size_t bufferBytes = kReadBufferBytes;
  std::size_t ranges = 0;
};

StreamSettings& settings() {
  static StreamSettings s;
  return s;
}

// Numbers the sweeps of every caller, so that a thread's buffer never takes
// the bytes of one sweep for another's.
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
// first allocation costs an arena of the allocator, milliseconds on the
// first page.
struct ReadBuffers {
  std::unique_ptr<char[]> block;
  std::size_t bytesEach = 0;
  std::vector<ReadBuffer> of;
};

// The calling thread's: a pass loads page after page through free functions
// with no owner of its own to keep them in; never handed out of this file.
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
    if (load != 0 && b_.load == load && from >= b_.heldFrom &&
        limit <= b_.heldFrom + static_cast<std::int64_t>(b_.held)) {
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
  // From now on the bytes from the next line on stay in the buffer, so that
  // the lines taken can be looked at again (at()).
  void keepFromHere() {
    keeping_ = true;
    keep_ = begin_;
  }
  // The byte at file offset `at`, kept since keepFromHere().
  const char* at(std::int64_t offset) const { return b_.data + (offset - base_); }
  // The end of the bytes read: a line parser may read up to it.
  const char* readEnd() const { return b_.data + end_; }

  std::int64_t shortAt = -1;  // where a read came back short: the file ended there
  int error = 0;              // errno of a failed read

 private:
  // Reads the next piece behind the bytes not yet taken; false when nothing
  // more is read.
  bool fill() {
    if (readAt_ >= limit_) return false;
    // The bytes from the next line on are kept, or from the kept start on.
    const std::size_t from = keeping_ ? std::min(keep_, begin_) : begin_;
    if (from > 0) {
      const std::size_t kept = end_ - from;
      std::memmove(b_.data, b_.data + from, kept);
      base_ += static_cast<std::int64_t>(from);
      begin_ -= from;
      keep_ -= std::min(keep_, from);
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
  bool keeping_ = false;
  std::size_t keep_ = 0;  // with keeping_, data[keep_, end_) stays
  std::size_t end_ = 0;   // data[0, end_) is read
  std::int64_t readAt_;   // file offset of the next read: base_ + end_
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

// What a part of the first sweep has published of its counts: its own, and
// then, once it knows them, those of all parts up to it.
struct alignas(64) Prefix {
  static constexpr int kCounting = 0;
  static constexpr int kOwn = 1;  // own counts
  static constexpr int kAll = 2;  // and the counts up to it
  std::atomic<int> state{kCounting};
  std::int64_t ownLines = 0;
  std::int64_t ownSeries = 0;
  std::int64_t lines = 0;  // with kAll: lines and series lines up to it
  std::int64_t seriesLines = 0;
};

// How long a part waits for one before it to be counted: a few times what
// counting a part takes.
constexpr std::chrono::microseconds kLookBackWait{200};
constexpr int kLookBackSpins = 256;
constexpr std::chrono::microseconds kLookBackNap{10};

// The first sweep's parse on the way, shared by its threads.
struct OnTheWay {
  const ParseOnTheWay& into;
  SeriesLineKernel parse;
  std::vector<Prefix> prefixes;  // by range
};

// Parses the lines of `part`, all in memory at [text, end), whose series
// lines go to slot `first` on of `way`; the first bad line goes to the part.
void parseInMemory(FilePart& part, const char* text, const char* end, const char* readEnd, std::int64_t first,
                   const OnTheWay& way) {
  const std::int64_t width = way.into.width;
  const char* p = text;
  Line line;
  std::int64_t lineNo = part.linesBefore;
  std::int64_t slot = first;
  while (nextLine(p, end, line)) {
    ++lineNo;
    if (!isSeriesLine(line)) continue;
    const LineFault fault = way.parse(line, width, readEnd, way.into.out + slot * width);
    if (fault.kind != LineFault::kNone) {
      part.fault = fault;
      part.faultToken.assign(fault.token);
      part.fault.token = {};
      part.faultLine = lineNo;
      break;
    }
    if (way.into.starts != nullptr)
      way.into.starts[slot] = static_cast<std::uint64_t>(part.begin + (line.begin - text));
    ++slot;
  }
  if (way.into.sink != nullptr && slot > first) {
    way.into.sink->parsed(static_cast<std::size_t>(first), static_cast<std::size_t>(slot - first),
                          way.into.out + first * width);
  }
  part.parsed = true;
}

RangeCount countRange(ReadBuffer& buffer, int fd, std::int64_t size, std::int64_t from, std::int64_t to, std::size_t i,
                      std::uint64_t load, OnTheWay* way) {
  RangeCount c;
  LineWindow w(buffer, fd, from, size, load);
  // Publishes this part's counts and looks back over the parts before it
  // for theirs. A part before it still counting is waited for a little (it
  // was taken earlier, so it is mostly about done), and past that leaves
  // this one for the second sweep: a thread that lost its core holds no one
  // up. Returns whether the counts before it are known.
  std::int64_t linesBefore = 0;
  std::int64_t seriesBefore = 0;
  const auto publish = [&]() {
    Prefix& mine = way->prefixes[i];
    mine.ownLines = c.part.lines;
    mine.ownSeries = c.part.seriesLines;
    mine.state.store(Prefix::kOwn, std::memory_order_release);
    for (std::size_t k = i; k-- > 0;) {
      const Prefix& p = way->prefixes[k];
      int state = p.state.load(std::memory_order_acquire);
      if (state == Prefix::kCounting) {
        const auto until = std::chrono::steady_clock::now() + kLookBackWait;
        int looks = 0;
        while ((state = p.state.load(std::memory_order_acquire)) == Prefix::kCounting) {
          if (std::chrono::steady_clock::now() > until) return false;
          // Past a short spin the waiter sleeps: a core left idle takes a
          // thread that another process pushed off its own, most often the
          // one counting the part waited for.
          if (++looks > kLookBackSpins) std::this_thread::sleep_for(kLookBackNap);
        }
      }
      if (state == Prefix::kAll) {
        linesBefore += p.lines;
        seriesBefore += p.seriesLines;
        break;
      }
      linesBefore += p.ownLines;
      seriesBefore += p.ownSeries;
    }
    mine.lines = linesBefore + c.part.lines;
    mine.seriesLines = seriesBefore + c.part.seriesLines;
    mine.state.store(Prefix::kAll, std::memory_order_release);
    return true;
  };
  if (i > 0 && !w.skipPastFeedBefore(to)) {
    c.empty = true;
    c.read.take(w);
    if (way != nullptr) publish();
    return c;
  }
  c.part.begin = w.offset();
  if (way != nullptr) w.keepFromHere();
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
  if (way != nullptr && publish()) {
    c.part.linesBefore = linesBefore;
    const bool read = c.read.error == 0 && c.read.shortAt < 0;
    if (read && c.part.end > c.part.begin && seriesBefore + series <= way->into.room) {
      parseInMemory(c.part, w.at(c.part.begin), w.at(c.part.end), w.readEnd(), seriesBefore, *way);
    }
  }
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
                    SeriesLineKernel parse, float* out, std::uint64_t* starts, ParsedSeriesSink* sink) {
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
  const std::int64_t parsed = std::min(series, part.seriesLines);
  if (sink != nullptr && r.fault.fault.kind == LineFault::kNone && parsed > 0) {
    sink->parsed(static_cast<std::size_t>(part.seriesBefore), static_cast<std::size_t>(parsed), out);
  }
  return r;
}

}  // namespace

bool firstSeriesLineOf(const OpenedFile& f, std::int64_t& values, std::int64_t& bytes) {
  constexpr std::int64_t kLook = 64 << 10;
  ReadBuffers& buffers = callerBuffers();
  LineWindow w(buffers.of.at(0), f.fd, 0, std::min<std::int64_t>(f.bytes, kLook), 0);
  Line line;
  for (std::int64_t at = w.offset(); w.next(line); at = w.offset()) {
    if (!isSeriesLine(line)) continue;
    values = countValues(line);
    bytes = w.offset() - at;
    return w.offset() < kLook || f.bytes <= kLook;  // the line ended within the bytes looked at
  }
  return false;
}

FileParts countFileParts(const OpenedFile& f, const std::string& path) { return countFileParts(f, path, nullptr); }

FileParts countFileParts(const OpenedFile& f, const std::string& path, const ParseOnTheWay* parse) {
  FileParts counted;
  counted.load = ++gLoads;
  const std::int64_t size = f.bytes;
  const std::size_t wanted = settings().ranges;
  std::size_t n = wanted != 0 ? wanted : textParts(static_cast<std::size_t>(size));
  ReadBuffers& buffers = callerBuffers();
  std::unique_ptr<OnTheWay> way;
  if (parse != nullptr) {
    // A part parsed on the way is held whole in its thread's buffer.
    if (wanted == 0) n = std::max<std::size_t>(n, static_cast<std::size_t>(size) / (buffers.bytesEach / 4 * 3) + 1);
    way.reset(new OnTheWay{*parse, activeKernels().parseLine, std::vector<Prefix>(n)});
  }
  std::vector<RangeCount> ranges(n);
  // Ranges are taken in file order, so the parts before one have mostly
  // been counted when it has.
  std::atomic<std::size_t> next{0};
#pragma omp parallel if (n > 1)
  {
    ReadBuffer& buffer = bufferOf(buffers);
    for (std::size_t u = next++; u < n; u = next++) {
      ranges[u] = countRange(buffer, f.fd, size, rangeBound(size, n, u), rangeBound(size, n, u + 1), u, counted.load,
                             way.get());
    }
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
                    float* out, const DatabaseWidth& origin, std::uint64_t* starts, ParsedSeriesSink* sink) {
  const std::size_t n = counted.parts.size();
  const SeriesLineKernel parse = activeKernels().parseLine;
  std::vector<PartParse> parsed(n);
  ReadBuffers& buffers = callerBuffers();
  // No thread is woken when every part was parsed on the way.
  std::size_t left = 0;
  for (const FilePart& part : counted.parts) left += part.parsed ? 0 : 1;
#pragma omp parallel for schedule(dynamic, 1) if (left > 1)
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
    const auto u = static_cast<std::size_t>(i);
    const FilePart& part = counted.parts[u];
    if (part.parsed) {
      parsed[u].lines = part.lines;
      parsed[u].seriesLines = part.seriesLines;
      parsed[u].fault = {part.fault, part.faultLine};
      parsed[u].token = part.faultToken;
      continue;
    }
    parsed[u] = parsePart(bufferOf(buffers), f.fd, part, counted.load, width, parse, out + part.seriesBefore * width,
                          starts != nullptr ? starts + part.seriesBefore : nullptr, sink);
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

PageStreamScope::PageStreamScope(std::size_t bufferBytes, std::size_t ranges) {
  settings() = StreamSettings{bufferBytes, ranges};
}

PageStreamScope::~PageStreamScope() { settings() = StreamSettings{}; }

}  // namespace vintrel
