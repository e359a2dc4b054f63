#include "base/error.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace vintrel {

std::string systemReason(int err) { return std::strerror(err); }

void throwSystemError(const std::string& what, int err, const char* fallback) {
  throw VintrelError(what + ": " + (err != 0 ? systemReason(err) : std::string(fallback)), kExitFailure,
                     ErrorKind::kFile, err);
}

std::string quoteForMessage(std::string_view text, std::size_t limit) {
  std::string out = "\"";
  std::size_t shown = 0;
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

}  // namespace vintrel
