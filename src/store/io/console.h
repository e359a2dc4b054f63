// A run's console: the lines the command line writes on standard output,
// the hints it writes on standard error, and the lines of its reports.
//
// The searches write no stream and no file. Each console line, hint or
// report line is made whole, its numbers as a stream's default formatting
// writes them (report_file.h), and handed to the front-end's Console, which
// writes it (driver/, ReportFilesConsole) or tells a program's listener of
// it (api/).
#pragma once

#include <initializer_list>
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

  // A line of the report named `report` ("Output_memory.txt"), without its
  // line end. The front-end writes it or keeps it; by default it is dropped.
  virtual void reportLine(const char* report, const std::string& text) { (void)report, (void)text; }
  // A burst of lines of `report` follows, until releaseReport (report_file.h's
  // hold).
  virtual void holdReport(const char* report) { (void)report; }
  virtual void releaseReport(const char* report) { (void)report; }
  // The search has written everything of `reports`.
  virtual void closeReports(std::initializer_list<const char*> reports) { (void)reports; }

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

// The lines of one report as a search writes them, each handed to the
// console when it ends. Parts are formatted as Console::append does, which is
// how a ReportFile writes them.
class ReportLines {
 public:
  // `name` is the report's file name, borrowed.
  ReportLines(Console& console, const char* name) : console_(&console), name_(name) {}

  template <class T>
  ReportLines& operator<<(const T& part) {
    Console::append(line_, part);
    return *this;
  }
  void endLine() {
    console_->reportLine(name_, line_);
    line_.clear();
  }
  void hold() { console_->holdReport(name_); }
  void release() { console_->releaseReport(name_); }
  const char* name() const { return name_; }

 private:
  Console* console_;
  const char* name_;
  std::string line_;
};

// A console that drops every line and hint: a rank's whose lines rank 0
// writes, or a test's that does not read them.
Console& silentConsole();

}  // namespace vintrel
