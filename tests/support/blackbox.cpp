#include "support/blackbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace fs = std::filesystem;

namespace vintrel::testing {

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path freshDirectory(const char* tag) {
  static std::atomic<int> counter{0};
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    std::ostringstream name;
    name << "vintrel-" << tag << "-" << ::getpid() << "-" << counter++;
    const fs::path p = base / name.str();
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p;
  }
}

}  // namespace

TempFolder::TempFolder() : path_(freshDirectory("db")) {}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void TempFolder::write(const std::string& name, const std::string& content) const {
  const fs::path p = path_ / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << p;
}

std::string TempFolder::read(const std::string& name) const {
  const fs::path p = path_ / name;
  if (!fs::exists(p)) {
    ADD_FAILURE() << "missing file " << p;
    return {};
  }
  return slurp(p);
}

bool TempFolder::exists(const std::string& name) const { return fs::exists(path_ / name); }

std::vector<std::string> RunResult::outLines() const { return splitLines(out); }

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string maskTimes(const std::string& text, const std::vector<std::string>& labels) {
  std::string result = text;
  for (const auto& label : labels) {
    std::string::size_type pos = 0;
    while ((pos = result.find(label, pos)) != std::string::npos) {
      pos += label.size();
      auto end = pos;
      while (end < result.size() && std::string_view("-+0123456789.e").find(result[end]) != std::string_view::npos) {
        ++end;
      }
      result.replace(pos, end - pos, "<t>");
      pos += 3;
    }
  }
  return result;
}

RunResult runVintrel(const std::vector<std::string>& args, const TempFolder& folder) {
  std::vector<std::string> argv = {VINTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, folder);
}

RunResult runProgram(const std::vector<std::string>& args, const TempFolder& folder) {
  const fs::path work = freshDirectory("run");
  const fs::path outPath = work / "stdout";
  const fs::path errPath = work / "stderr";

  std::vector<std::string> argvStore = args;
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  RunResult result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(work.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "cannot run " << args.at(0);
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
    if (entry.is_regular_file()) {
      result.files[fs::relative(entry.path(), folder.path()).string()] = slurp(entry.path());
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return result;
}

}  // namespace vintrel::testing
