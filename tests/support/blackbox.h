// Black-box runs of the built vintrel binary.
//
// A TempFolder is a fresh directory, removed with everything in it when the
// object goes. runVintrel starts the binary with the given arguments in a
// working directory of its own and captures standard output, standard error,
// the exit status and every file of the database folder afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vintrel::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as a -f value: its path with a trailing '/'.
  std::string prefix() const { return path_.string() + "/"; }
  // Writes `content` to the file `name` of the folder (sub-folders created).
  void write(const std::string& name, const std::string& content) const;
  // The content of the file `name`; fails the test when it does not exist.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = -1;                           // exit status, or 128 + signal when killed
  std::string out;                           // standard output
  std::string err;                           // standard error
  std::map<std::string, std::string> files;  // files of the folder after the run, but lock files

  // Lines of standard output, without line ends.
  std::vector<std::string> outLines() const;
};

// Runs vintrel with `args` (program name not included) and captures the
// result; `folder` is the database folder whose files are collected.
RunResult runVintrel(const std::vector<std::string>& args, const TempFolder& folder);

// As runVintrel for any program: argv[0] is its path, or a name looked up in
// PATH.
RunResult runProgram(const std::vector<std::string>& argv, const TempFolder& folder);

// Splits text into lines at '\n' (a final line end adds no empty line).
std::vector<std::string> splitLines(const std::string& text);

// Replaces every number that follows `label` on a line with "<t>", for lines
// that show elapsed times.
std::string maskTimes(const std::string& text, const std::vector<std::string>& labels);

}  // namespace vintrel::testing

namespace vintrel::testing {

// A run of vintrel in the background, with its standard output and error read
// through pipes, so that a test can act while it runs: wait for a console
// line, send it a signal. Standard output is a pipe that holds one write at a
// time (a packet pipe of one slot), so the run is never more than one write
// of console output ahead of what the test has read: while the test reads
// nothing, the run stops at its next console line but one. The run is
// killed, if it still runs, when the object goes.
class RunningVintrel {
 public:
  explicit RunningVintrel(const std::vector<std::string>& args);
  // Any program: argv[0] is its path (mpirun running vintrel-mpi).
  RunningVintrel(const std::string& program, const std::vector<std::string>& args);
  ~RunningVintrel();
  RunningVintrel(const RunningVintrel&) = delete;
  RunningVintrel& operator=(const RunningVintrel&) = delete;

  int pid() const { return pid_; }
  // Reads standard output up to the end of the first line that starts with
  // `prefix`; false when the output ends first.
  bool awaitLine(const std::string& prefix);
  // The same on standard error.
  bool awaitErrorLine(const std::string& prefix);
  // Sends `signal` to the run.
  void signal(int sig);
  // Reads the rest of both outputs, waits for the end of the run and takes
  // the files of `folder` as runVintrel does.
  RunResult finish(const TempFolder& folder);
  // The same for a run sent a signal: waits for its end first, reading
  // nothing more meanwhile, so that it gets no further than its next line.
  RunResult finishHeld(const TempFolder& folder);

 private:
  bool awaitOn(int which, const std::string& prefix);
  RunResult end(const TempFolder& folder, bool readFirst);
  int pid_ = -1;
  int outRead_ = -1;
  int errRead_ = -1;
  std::string text_[2];  // what was read of stdout and stderr
  std::size_t seen_[2] = {0, 0};
  std::filesystem::path work_;
  std::string program_;
};

// The files of `folder` as runVintrel collects them.
std::map<std::string, std::string> folderFiles(const TempFolder& folder);

}  // namespace vintrel::testing
