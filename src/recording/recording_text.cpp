/*
 * Reads numbers from a text file chunk by chunk, with blanks, line ends and commas as separators.
 * The unread bytes are buffer_[begin_, end_); read() parses tokens from them and calls refill()
 * when they run out or end inside a token. The buffer, the line number and the comma state last
 * between calls, so a recording can be taken in pieces of any size.
 */
#include "recording/recording_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "kernels/series_lines.h"

namespace vintrel {

namespace {

inline bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

}  // namespace

RecordingText::RecordingText(std::string path, const char* what, std::size_t chunkBytes)
    : path_(std::move(path)),
      what_(what),
      file_(openRegularFile(path_, what_)),
      buffer_(chunkBytes < 1 ? 1 : chunkBytes) {}

RecordingText::~RecordingText() = default;

// Moves the file position but leaves the buffered bytes and eof_ alone, so it belongs before the
// first read().
void RecordingText::resumeAt(const Place& at) {
  if (::lseek(file_.fd, static_cast<off_t>(at.offset), SEEK_SET) < 0) {
    const int err = errno;
    throw VintrelError(std::string("cannot read ") + what_ + " \"" + path_ + "\": " + systemReason(err));
  }
  // The skipped bytes count as read, so that the total checked at the end of the file covers the
  // whole file.
  bytesRead_ = static_cast<std::uint64_t>(at.offset);
  line_ = at.line;
  afterComma_ = at.afterComma;
}

bool RecordingText::refill() {
  if (eof_) return false;
  // Keep the unread rest (a token cut by the chunk's end) at the front.
  const std::size_t rest = end_ - begin_;
  if (begin_ > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, rest);
  begin_ = 0;
  end_ = rest;
  // Without room the read would ask for 0 bytes and take the answer for the end. With 4-byte
  // chunks, "12.345" fills the buffer at "12.3", which then grows to 8.
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a token longer than a chunk
  while (true) {
    const ssize_t got = ::read(file_.fd, buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throw VintrelError(std::string("cannot read ") + what_ + " \"" + path_ + "\": " + systemReason(err));
    }
    if (got == 0) {
      // All of the file as opened, and nothing else, was read.
      checkUnchangedSinceOpen(file_, path_, what_, true);
      checkReadInFull(file_, path_, static_cast<long long>(bytesRead_));
      eof_ = true;
      // A last token with no separator after it is still to be parsed; eof_ now lets read() accept
      // it.
      return rest > 0;
    }
    end_ += static_cast<std::size_t>(got);
    bytesRead_ += static_cast<std::uint64_t>(got);
    checkUnchangedSinceOpen(file_, path_, what_, false);
    return true;
  }
}

// Appends at most `max` values and returns how many; fewer than `max` means the end of the file.
std::size_t RecordingText::read(std::vector<double>& out, std::size_t max) {
  std::size_t done = 0;
  while (done < max) {
    // Separators, and the empty fields they make.
    while (begin_ < end_ && isSeparator(buffer_[begin_])) {
      const char c = buffer_[begin_++];
      if (c == '\n') {
        ++line_;
        afterComma_ = false;
      } else if (c == ',') {
        // A second comma with no value between them marks an empty field: "1,,2" gives 1, NaN, 2.
        if (afterComma_) {
          out.push_back(kMissing);
          if (++done == max) {
            afterComma_ = true;
            return done;
          }
        }
        afterComma_ = true;
      } else if (c == '\r') {
        afterComma_ = false;
      }
    }
    if (begin_ == end_) {
      if (!refill()) return done;
      continue;
    }
    // A token: it must end inside the bytes held, or at the end of the file.
    std::size_t stop = begin_;
    while (stop < end_ && !isSeparator(buffer_[stop])) ++stop;
    // The token may go on in the next chunk. begin_ stays at its start, so refill() keeps it and
    // it is scanned again whole.
    if (stop == end_ && !eof_) {
      if (!refill()) return done;
      continue;
    }
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + stop;
    const std::size_t n = stop - begin_;
    double value;
    if ((n == 3 && std::memcmp(first, "nan", 3) == 0) || (n == 3 && std::memcmp(first, "NaN", 3) == 0)) {
      value = kMissing;
    } else {
      float f = 0;
      const ValueResult r = parseValue(first, last, f);
      // The value must use up the whole token; a parse that stops early is reported as not a
      // number.
      if (r.ec != ValueError::kNone || r.ptr != last) {
        const ValueError why = r.ec == ValueError::kNone ? ValueError::kNotANumber : r.ec;
        throw VintrelError(path_ + ":" + std::to_string(line_) + ": bad value " +
                           quoteForMessage(std::string_view(first, n)) + ": " + describe(why));
      }
      value = f;
    }
    out.push_back(value);
    ++done;
    begin_ = stop;
    afterComma_ = false;
  }
  return done;
}

}  // namespace vintrel
