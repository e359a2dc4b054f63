/*
 * Shows how far a page pass has come as one line on standard error that is redrawn in place.
 * passBegins resets the counters and sums the page file sizes, pageRead adds bytes and redraws at
 * a limited rate, and pageBegins and passEnds wipe the line, with drawn_ telling whether there is
 * one to wipe. progressText does the wording from plain figures, without reading the clock.
 */
#include "driver/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "pages/page_reader.h"

namespace vintrel {

namespace {

// Steady, so setting the system clock cannot disturb the rates; only differences between two calls
// mean something.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Writes all of `text` to standard error; a failed write is dropped, since
// the line is only a display.
void writeErr(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write may take just part of the text, so the loop goes on from where it stopped.
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::string sizeText(double bytes) {
  const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000.0 && u < 4) {
    bytes /= 1000.0;
    ++u;
  }
  char buf[32];
  if (u == 0) {
    std::snprintf(buf, sizeof buf, "%.0f %s", bytes, units[u]);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
  }
  return buf;
}

std::string durationText(double seconds) {
  // Rounding before the form is chosen turns 59.6 into "1m00s", not "60s".
  const long long s = std::llround(seconds);
  char buf[32];
  if (s < 60) {
    std::snprintf(buf, sizeof buf, "%llds", s);
  } else if (s < 3600) {
    std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", s / 3600, (s % 3600) / 60);
  }
  return buf;
}

}  // namespace

bool progressShown(int mode) { return mode == kProgressOn || (mode == kProgressAuto && ::isatty(STDERR_FILENO) == 1); }

std::string progressText(const std::string& phase, std::int64_t k, std::int64_t numPages, std::uint64_t readBytes,
                         std::uint64_t totalBytes, double seconds) {
  std::string text = phase;
  if (numPages < 0) {
    text += "  block ";
    text += std::to_string(k + 1);
  } else {
    text += "  page ";
    text += std::to_string(k + 1);
    text += " of ";
    text += std::to_string(numPages);
  }
  text += "  ";
  text += sizeText(static_cast<double>(readBytes));
  text += " of ";
  text += sizeText(static_cast<double>(totalBytes));
  text += "  ";
  const double rate = seconds > 0 ? static_cast<double>(readBytes) / seconds : 0.0;
  if (readBytes == 0 || seconds <= 0) {
    text += "? B/s  ? left";
    return text;
  }
  text += sizeText(rate);
  text += "/s  ";
  // The check prevents unsigned wrap-around if more was read than announced. With 2 of 10 MB read
  // in 4 s the rate is 500 kB/s, which leaves 16s.
  const double rest = totalBytes > readBytes ? static_cast<double>(totalBytes - readBytes) : 0.0;
  text += durationText(rest / rate);
  text += " left";
  return text;
}

void ProgressLine::passBegins(const std::string& phase, const char* folder, std::int64_t numPages) {
  phase_ = phase;
  numPages_ = numPages;
  page_ = 0;
  totalBytes_ = 0;
  readBytes_ = 0;
  start_ = now();
  lastDraw_ = -1;
  drawn_ = false;
  for (std::int64_t k = 0; k < numPages; ++k) {
    struct stat st;
    if (::stat(pageFileName(folder, k).c_str(), &st) == 0 && st.st_size > 0) {
      totalBytes_ += static_cast<std::uint64_t>(st.st_size);
    }
  }
}

// Must follow passBegins, which would overwrite both fields; the bytes read and the start time
// carry on.
void ProgressLine::blocksBegin(std::uint64_t totalBytes) {
  numPages_ = -1;
  totalBytes_ = totalBytes;
}

void ProgressLine::passEnds() {
  if (drawn_) writeErr("\r\x1b[K");
  drawn_ = false;
}

void ProgressLine::pageBegins(std::int64_t k) {
  page_ = k;
  if (!drawn_) return;
  writeErr("\r\x1b[K");
  drawn_ = false;
}

void ProgressLine::pageRead(std::int64_t k, std::uint64_t bytes) {
  page_ = k;
  readBytes_ += bytes;
  const double t = now();
  // The -1 from passBegins lets the first draw through. Blocks have no known last one, so the time
  // limit alone holds there.
  if (lastDraw_ >= 0 && t - lastDraw_ < 0.2 && (numPages_ < 0 || page_ + 1 < numPages_)) return;
  lastDraw_ = t;
  std::string line = "\r";
  line += text();
  // Clears what a longer earlier line left on the right.
  line += "\x1b[K";
  writeErr(line);
  drawn_ = true;
}

std::string ProgressLine::text() const {
  return progressText(phase_, page_, numPages_, readBytes_, totalBytes_, now() - start_);
}

}  // namespace vintrel
