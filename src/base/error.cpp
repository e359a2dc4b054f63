/*
 * Turns errno values, raw input and numbers into message text; the functions share no state, and
 * only throwSystemError raises a VintrelError.
 */
#include "base/error.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vintrel {

std::string systemReason(int err) { return std::strerror(err); }

void throwSystemError(const std::string& what, int err, const char* fallback) {
  throw VintrelError(what + ": " + (err != 0 ? systemReason(err) : std::string(fallback)), kExitFailure,
                     ErrorKind::kFile, err);
}

std::string quoteForMessage(std::string_view text, std::size_t limit) {
  std::string out = "\"";
  std::size_t shown = 0;
  // Unsigned, so that bytes from 0x80 up are escaped as two hex digits.
  for (unsigned char c : text) {
    if (shown == limit) {
      out += "...";
      break;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
    // Counts input bytes, so a whole \xNN escape uses one of the limit.
    ++shown;
  }
  out += '"';
  return out;
}

std::string shortestText(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string rangeTextRoundedDown(double range) {
  // Written negated so that NaN also gives "0".
  if (!(range > 0)) return "0";
  // Six significant digits d.ddddd e E, as a whole mantissa m = dddddd.
  char text[64];
  std::snprintf(text, sizeof text, "%.5e", range);
  const char* e = std::strchr(text, 'e');
  long long mantissa = 0;
  for (const char* c = text; c != e; ++c) {
    if (*c >= '0' && *c <= '9') mantissa = mantissa * 10 + (*c - '0');
  }
  int exponent = std::atoi(e + 1);
  double value = 0;
  // The %.5e above rounds to nearest and may pass range: 1.9999999 gives 200000, read back as 2,
  // so one step down yields 1.99999.
  for (;;) {
    std::snprintf(text, sizeof text, "%llde%d", mantissa, exponent - 5);
    value = std::strtod(text, nullptr);
    if (value <= range) break;
    // Keeps six digits: 0.99999999 starts as 100000e-5, and its step down becomes 999999e-6.
    if (--mantissa < 100000) {
      mantissa = 999999;
      --exponent;
    }
  }
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace vintrel
