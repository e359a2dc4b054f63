// Errors that end a run.
//
// Every failure that the tool reports — bad input, failed I/O, a wrong
// command line — is raised as a VintrelError. The process entry catches it,
// writes "vintrel: " and the message as one line on standard error, and exits
// with the error's status. Nothing below the entry prints errors itself.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vintrel {

// Exit statuses of the process.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,      // bad input, failed I/O, a run that cannot finish
  kExitCommandLine = 2,  // a command line that the tool itself rejects
};

// What failed, for a front-end that tells failures apart (the Python module
// raises ValueError, OSError or MemoryError by it).
enum class ErrorKind {
  kInput,        // bad input or a bad option value
  kFile,         // a file that cannot be opened, read or written as it should
  kMemoryBound,  // the run would pass --max-memory (MemoryBoundError)
};

class VintrelError : public std::runtime_error {
 public:
  explicit VintrelError(const std::string& message, int status = kExitFailure, ErrorKind kind = ErrorKind::kInput,
                        int systemError = 0)
      : std::runtime_error(message), status_(status), kind_(kind), systemError_(systemError) {}
  int status() const { return status_; }
  ErrorKind kind() const { return kind_; }
  // The errno of the failed system call, 0 when the error is none's.
  int systemError() const { return systemError_; }

 private:
  int status_;
  ErrorKind kind_;
  int systemError_;
};

// Text of errno `err` as the system gives it ("No such file or directory").
std::string systemReason(int err);

// Throws the VintrelError (status 1, ErrorKind::kFile, systemError() err) of
// a failed system call: "<what>: <systemReason(err)>", or "<what>:
// <fallback>" when err is 0.
[[noreturn]] void throwSystemError(const std::string& what, int err, const char* fallback = "unknown error");

// `text` quoted for a message: at most `limit` characters, non-printable bytes
// escaped as \xNN, and "..." appended when it was cut.
std::string quoteForMessage(std::string_view text, std::size_t limit = 40);

// `value` written in the shortest form that reads back as the same double
// ("3", "2.5", "1e+300", "nan").
std::string shortestText(double value);

// `range` written with six significant digits, rounded down: the text of the
// largest six-digit number not above it ("2.71828" for e, "0" for 0).
std::string rangeTextRoundedDown(double range);

}  // namespace vintrel
