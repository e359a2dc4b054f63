// A run's console: the lines the command line writes on standard output and
// the hints it writes on standard error.
//
// The searches write no stream. Each console line or hint is made whole,
// its numbers as a stream's default formatting writes them (report_file.h),
// and handed to the front-end's Console, which writes it (driver/) or tells
// a program's listener of it (api/).
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "io/report_file.h"

namespace vintrel {

class Console {
 public:
  virtual ~Console() = default;

  // One console line of `parts`, without its line end.
  template <class... Parts>
  void line(const Parts&... parts) {
    std::string text;
    (append(text, parts), ...);
    writeLine(text);
  }
  // One hint or warning of `parts`, as written after "vintrel: ".
  template <class... Parts>
  void notice(const Parts&... parts) {
    std::string text;
    (append(text, parts), ...);
    writeNotice(text);
  }

  // Appends `part` as a console line writes it: a kPlainNumber as a stream
  // writes it, a ReportDistance as reports write it, text as it is.
  template <class T>
  static void append(std::string& text, const T& part) {
    if constexpr (std::is_same_v<T, char>) {
      text += part;
    } else if constexpr (std::is_same_v<T, ReportDistance>) {
      appendReportNumber(text, reportedValue(part));
    } else if constexpr (kPlainNumber<T>) {
      appendReportNumber(text, part);
    } else {
      static_assert(std::is_convertible_v<const T&, std::string_view>, "a console part is text or a number");
      text += std::string_view(part);
    }
  }

 protected:
  // `text` is the whole line, or hint, without its line end.
  virtual void writeLine(const std::string& text) = 0;
  virtual void writeNotice(const std::string& text) = 0;
};

// A console that drops every line and hint: a rank's whose lines rank 0
// writes, or a test's that does not read them.
Console& silentConsole();

}  // namespace vintrel
