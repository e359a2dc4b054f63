#include "recording/recording_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/error.h"
#include "kernels/series_lines.h"

namespace vintrel {

namespace {

inline bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// A header line longer than this is no header: its first word is a bad value.
constexpr std::size_t kLongestHeader = std::size_t{1} << 20;

bool isMissingText(std::string_view t) { return t == "nan" || t == "NaN"; }

// Whether `t` reads as a value (a number, even one out of the float range, or
// a missing value).
bool isNumberText(std::string_view t) {
  if (isMissingText(t)) return true;
  float f = 0;
  const ValueResult r = parseValue(t.data(), t.data() + t.size(), f);
  return r.ptr == t.data() + t.size() && r.ec != ValueError::kNotANumber && !t.empty();
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (isBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (isBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls `f(k, field)` for each field of a line of columns, k from 0: the
// line split at its commas, or at its blanks and tabs when it has none, each
// field trimmed. Returns how many there are; a blank line has none.
template <class F>
std::int64_t forEachField(std::string_view line, F&& f) {
  line = trimmed(line);
  if (line.empty()) return 0;
  std::int64_t n = 0;
  if (line.find(',') != std::string_view::npos) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t comma = line.find(',', at);
      f(n++, trimmed(line.substr(at, comma == std::string_view::npos ? comma : comma - at)));
      if (comma == std::string_view::npos) return n;
      at = comma + 1;
    }
  }
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (isBlank(line[i]) || line[i] == '\r')) ++i;
    if (i == line.size()) break;
    std::size_t j = i;
    while (j < line.size() && !isBlank(line[j]) && line[j] != '\r') ++j;
    f(n++, line.substr(i, j - i));
    i = j;
  }
  return n;
}

// A line such as "-0,245": one number written with a decimal comma, which
// reads as two values.
bool looksLikeDecimalComma(std::string_view line) {
  line = trimmed(line);
  std::size_t i = 0;
  if (i < line.size() && (line[i] == '-' || line[i] == '+')) ++i;
  const auto digits = [&line, &i] {
    const std::size_t from = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    return i > from;
  };
  if (!digits() || i >= line.size() || line[i] != ',') return false;
  ++i;
  return digits() && i == line.size();
}

std::string unquoted(std::string_view name) {
  name = trimmed(name);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return std::string(name);
}

}  // namespace

RecordingText::RecordingText(std::string path, const char* what, std::size_t chunkBytes, const TextLayout& layout)
    : path_(std::move(path)),
      what_(what),
      layout_(layout),
      file_(openRegularFile(path_, what_)),
      buffer_(chunkBytes < 1 ? 1 : chunkBytes) {}

RecordingText::~RecordingText() = default;

RecordingText::Place RecordingText::place() const {
  Place at;
  at.offset = static_cast<std::int64_t>(bytesRead_) - static_cast<std::int64_t>(end_ - begin_);
  at.line = line_;
  at.afterComma = afterComma_;
  at.lineValues = lineValues_;
  at.width = width_;
  at.firstLine = firstLine_;
  at.column = column_;
  return at;
}

void RecordingText::resumeAt(const Place& at) {
  if (::lseek(file_.fd, static_cast<off_t>(at.offset), SEEK_SET) < 0) {
    const int err = errno;
    throwSystemError(std::string("cannot read ") + what_ + " \"" + path_ + "\"", err);
  }
  bytesRead_ = static_cast<std::uint64_t>(at.offset);
  line_ = at.line;
  afterComma_ = at.afterComma;
  lineValues_ = at.lineValues;
  width_ = at.width;
  firstLine_ = at.firstLine;
  column_ = at.column;
  started_ = at.offset > 0;
  lineStart_ = -1;
}

bool RecordingText::refill() {
  if (eof_) return false;
  // Keep the unread rest (a token cut by the chunk's end) at the front.
  const std::size_t rest = end_ - begin_;
  if (begin_ > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, rest);
  begin_ = 0;
  end_ = rest;
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a token longer than a chunk
  while (true) {
    const ssize_t got = ::read(file_.fd, buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      throwSystemError(std::string("cannot read ") + what_ + " \"" + path_ + "\"", err);
    }
    if (got == 0) {
      // All of the file as opened, and nothing else, was read.
      checkUnchangedSinceOpen(file_, path_, what_, true);
      checkReadInFull(file_, path_, static_cast<long long>(bytesRead_));
      eof_ = true;
      return rest > 0;
    }
    end_ += static_cast<std::size_t>(got);
    bytesRead_ += static_cast<std::uint64_t>(got);
    checkUnchangedSinceOpen(file_, path_, what_, false);
    return true;
  }
}

std::string RecordingText::lineAt(std::int64_t offset) const {
  char text[256];
  const long long got = preadFully(file_.fd, text, sizeof text, offset);
  if (got <= 0) return {};
  std::string_view line(text, static_cast<std::size_t>(got));
  line = line.substr(0, line.find('\n'));
  return std::string(trimmed(line));
}

void RecordingText::start() {
  started_ = true;
  while (end_ - begin_ < 3 && refill()) {
  }
  if (end_ - begin_ >= 3 && std::memcmp(buffer_.data() + begin_, "\xEF\xBB\xBF", 3) == 0) begin_ += 3;
  const auto here = [this] { return static_cast<std::int64_t>(bytesRead_) - static_cast<std::int64_t>(end_ - begin_); };
  lineStart_ = here();
  if (layout_.column > 0) column_ = layout_.column - 1;
  if (layout_.headerAllowed) {
    // The first line that is not blank is a header when no field of it is a
    // number; it must then be held whole.
    for (;;) {
      std::size_t i = begin_;
      while (i < end_ && (isBlank(buffer_[i]) || buffer_[i] == '\r' || buffer_[i] == ',')) ++i;
      if (i == end_) {
        if (refill()) continue;
        break;  // nothing but blanks
      }
      if (buffer_[i] == '\n') {
        begin_ = i + 1;
        ++line_;
        lineStart_ = here();
        continue;
      }
      std::size_t j = i;
      while (j < end_ && !isSeparator(buffer_[j])) ++j;
      if (j == end_ && !eof_) {
        if (refill()) continue;
      }
      if (isNumberText(std::string_view(buffer_.data() + i, j - i))) break;
      const char* nl = static_cast<const char*>(std::memchr(buffer_.data() + begin_, '\n', end_ - begin_));
      if (nl == nullptr && !eof_ && end_ - begin_ < kLongestHeader) {
        if (refill()) continue;
      }
      if (nl == nullptr && !eof_) break;  // too long for a header: its first word is a bad value
      const std::size_t stop = nl != nullptr ? static_cast<std::size_t>(nl - buffer_.data()) : end_;
      const std::string_view line(buffer_.data() + begin_, stop - begin_);
      bool header = true;
      std::vector<std::string> names;
      forEachField(line, [&](std::int64_t, std::string_view field) {
        if (isNumberText(field)) header = false;
        names.push_back(unquoted(field));
      });
      if (header) {
        header_ = std::string(trimmed(line));
        headerNames_ = std::move(names);
        begin_ = nl != nullptr ? stop + 1 : stop;
        ++line_;
        lineStart_ = here();
      }
      break;
    }
  }
  if (layout_.columnName != nullptr) {
    const std::string name = layout_.columnName;
    if (!header_) {
      throw VintrelError(path_ + ": --column " + quoteForMessage(name) +
                         " names a column, but the first line holds numbers, not names: give the column's "
                         "number, from 1");
    }
    const auto at = std::find(headerNames_.begin(), headerNames_.end(), name);
    if (at == headerNames_.end()) {
      std::string names;
      for (const std::string& n : headerNames_) names += (names.empty() ? "" : ", ") + quoteForMessage(n);
      throw VintrelError(path_ + ":" + std::to_string(line_ - 1) + ": --column " + quoteForMessage(name) +
                         " is none of the header's names " + names);
    }
    column_ = at - headerNames_.begin();
  }
}

void RecordingText::throwBadValue(const char* first, std::size_t n, int why) const {
  std::string message = path_ + ":" + std::to_string(line_) + ": bad value " +
                        quoteForMessage(std::string_view(first, n)) + ": " + describe(static_cast<ValueError>(why));
  if (std::memchr(first, ';', n) != nullptr) message += "; values are separated by blanks, tabs or commas, not ';'";
  throw VintrelError(message);
}

void RecordingText::endLine() {
  const std::int64_t n = lineValues_;
  lineValues_ = 0;
  if (n == 0) return;
  if (width_ == 0) {
    width_ = n;
    firstLine_ = line_;
    firstLineStart_ = lineStart_;
    return;
  }
  if (width_ == 1 && n == 1) return;
  // A line that breaks the layout: the file has columns, one of which must
  // be chosen, or numbers written with a decimal comma read as two values.
  const std::int64_t most = std::max(width_, n);
  std::string choose = "a recording is one value a line, or one row; choose one column with --column N, 1 to " +
                       std::to_string(most) + (header_ ? ", or --column NAME with a name of the header" : "");
  const std::pair<std::int64_t, std::int64_t> lines[] = {{firstLine_, firstLineStart_}, {line_, lineStart_}};
  for (const auto& [line, start] : lines) {
    if (start < 0) continue;
    std::string text = lineAt(start);
    if (!looksLikeDecimalComma(text)) continue;
    const std::string quoted = quoteForMessage(text);
    text[text.find(',')] = '.';
    choose += "; if " + quoted + " is one number with a decimal comma, write it with a point: " + text;
    break;
  }
  if (width_ > 1) {
    throw VintrelError(path_ + ": line " + std::to_string(firstLine_) + " holds " + std::to_string(width_) +
                       " values, line " + std::to_string(line_) + " holds " + std::to_string(n) + ": " + choose);
  }
  throw VintrelError(path_ + ":" + std::to_string(line_) + ": " + std::to_string(n) +
                     " values on the line, one on each line before: " + choose);
}

bool RecordingText::readColumn(std::vector<double>& out) {
  for (;;) {
    const char* nl = static_cast<const char*>(std::memchr(buffer_.data() + begin_, '\n', end_ - begin_));
    if (nl == nullptr && !eof_) {
      if (!refill()) return false;
      continue;
    }
    if (nl == nullptr && begin_ == end_) return false;
    const std::size_t stop = nl != nullptr ? static_cast<std::size_t>(nl - buffer_.data()) : end_;
    const std::string_view line(buffer_.data() + begin_, stop - begin_);
    const std::size_t next = nl != nullptr ? stop + 1 : stop;
    std::string_view field;
    const std::int64_t n = forEachField(line, [&](std::int64_t k, std::string_view f) {
      if (k == column_) field = f;
    });
    if (n == 0) {  // a blank line
      begin_ = next;
      if (nl != nullptr) ++line_;
      continue;
    }
    if (width_ == 0) {
      width_ = n;
      firstLine_ = line_;
    }
    if (column_ >= n) {
      throw VintrelError(path_ + ":" + std::to_string(line_) + ": --column " + std::to_string(column_ + 1) +
                         ", but the line holds " + std::to_string(n) + (n == 1 ? " value" : " values"));
    }
    if (n != width_) {
      throw VintrelError(path_ + ":" + std::to_string(line_) + ": " + std::to_string(n) + " values on the line, " +
                         std::to_string(width_) + " on line " + std::to_string(firstLine_) +
                         ": every line of a recording with columns holds as many");
    }
    double value = kMissing;
    if (!field.empty() && !isMissingText(field)) {
      float f = 0;
      const ValueResult r = parseValue(field.data(), field.data() + field.size(), f);
      if (r.ec != ValueError::kNone || r.ptr != field.data() + field.size()) {
        const ValueError why = r.ec == ValueError::kNone ? ValueError::kNotANumber : r.ec;
        throwBadValue(field.data(), field.size(), static_cast<int>(why));
      }
      value = f;
    }
    out.push_back(value);
    begin_ = next;
    if (nl != nullptr) ++line_;
    return true;
  }
}

std::size_t RecordingText::read(std::vector<double>& out, std::size_t max) {
  if (!started_) start();
  std::size_t done = 0;
  if (column_ >= 0) {
    while (done < max && readColumn(out)) ++done;
    return done;
  }
  while (done < max) {
    // Separators, and the empty fields they make.
    while (begin_ < end_ && isSeparator(buffer_[begin_])) {
      const char c = buffer_[begin_++];
      if (c == '\n') {
        endLine();
        ++line_;
        lineStart_ = static_cast<std::int64_t>(bytesRead_) - static_cast<std::int64_t>(end_ - begin_);
        afterComma_ = false;
      } else if (c == ',') {
        if (afterComma_) {
          out.push_back(kMissing);
          ++lineValues_;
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
      if (!refill()) {
        endLine();
        return done;
      }
      continue;
    }
    // A token: it must end inside the bytes held, or at the end of the file.
    std::size_t stop = begin_;
    while (stop < end_ && !isSeparator(buffer_[stop])) ++stop;
    if (stop == end_ && !eof_) {
      if (!refill()) return done;
      continue;
    }
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + stop;
    const std::size_t n = stop - begin_;
    double value;
    if (isMissingText(std::string_view(first, n))) {
      value = kMissing;
    } else {
      float f = 0;
      const ValueResult r = parseValue(first, last, f);
      if (r.ec != ValueError::kNone || r.ptr != last) {
        const ValueError why = r.ec == ValueError::kNone ? ValueError::kNotANumber : r.ec;
        throwBadValue(first, n, static_cast<int>(why));
      }
      value = f;
    }
    out.push_back(value);
    ++lineValues_;
    ++done;
    begin_ = stop;
    afterComma_ = false;
  }
  return done;
}

}  // namespace vintrel
