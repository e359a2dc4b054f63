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
  std::map<std::string, std::string> files;  // files of the folder after the run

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
