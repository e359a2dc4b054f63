/*
 * Gives tests scratch directories and runs programs in them as child processes. runProgram sends
 * both outputs to files and blocks until the child ends, while RunningVintrel reads them through
 * pipes so that a test can act in between. Both start the child in a fresh working directory with
 * empty standard input, and both end by collecting the exit status, the two texts and the files of
 * the database folder. For a background run, the await calls and the final read append to the same
 * texts, so the result holds the output from its start.
 */
#include "support/blackbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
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

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process id keeps parallel test processes apart and the counter keeps calls within one
// process apart, as in vintrel-db-4711-0. create_directory returns false for a name that already
// exists, for instance a leftover, and the loop moves on to the next number.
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
  // The error_code form does not throw on a file system error, which would end the process from
  // within a destructor.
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
    // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with an
    // empty string.
    ADD_FAILURE() << "missing file " << p;
    return {};
  }
  return slurp(p);
}

bool TempFolder::exists(const std::string& name) const { return fs::exists(path_ / name); }

std::vector<std::string> RunResult::outLines() const { return splitLines(out); }

// Empty lines in the middle are kept: "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a"
// and an empty text gives no lines.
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
      // Signs and 'e' count as part of the number, so 1.2e-05 is replaced whole. Where no number
      // follows the label, the range is empty and "<t>" is inserted.
      while (end < result.size() && std::string_view("-+0123456789.e").find(result[end]) != std::string_view::npos) {
        ++end;
      }
      result.replace(pos, end - pos, "<t>");
      // Steps over the three characters of "<t>", so the search goes on behind the replacement.
      pos += 3;
    }
  }
  return result;
}

std::map<std::string, std::string> folderFiles(const TempFolder& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
    // A lock file (".vintrel.lock" after a folder prefix) holds the process
    // id of the last run, which differs from run to run.
    if (entry.is_regular_file() && !entry.path().filename().string().ends_with(".vintrel.lock")) {
      // Keys are paths relative to the folder, so results from two different TempFolders can be
      // compared.
      files[fs::relative(entry.path(), folder.path()).string()] = slurp(entry.path());
    }
  }
  return files;
}

RunResult runVintrel(const std::vector<std::string>& args, const TempFolder& folder) {
  std::vector<std::string> argv = {VINTREL_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, folder);
}

// Output goes to files rather than pipes, so the child cannot block on a full pipe while the
// parent just waits for it.
RunResult runProgram(const std::vector<std::string>& args, const TempFolder& folder) {
  const fs::path work = freshDirectory("run");
  const fs::path outPath = work / "stdout";
  const fs::path errPath = work / "stderr";

  // execvp wants mutable char pointers, hence the copy. argv points into these strings, so they
  // must stay unchanged until the fork.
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
    // The child leaves by _exit, so that exit handlers and buffered output inherited from the test
    // process do not run a second time. 127 is also what a shell reports for a command it cannot
    // find.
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
    // The shell's convention: a run killed by SIGKILL, signal 9, gives 137. If the fork failed,
    // the status stays at -1.
    result.status = 128 + WTERMSIG(status);
  }
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  result.files = folderFiles(folder);
  std::error_code ec;
  fs::remove_all(work, ec);
  return result;
}

RunningVintrel::RunningVintrel(const std::vector<std::string>& args) : RunningVintrel(VINTREL_BINARY, args) {}

RunningVintrel::RunningVintrel(const std::string& program, const std::vector<std::string>& args)
    : work_(freshDirectory("run")), program_(program) {
  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  // Packets, one write each, and room for one: every console write of the
  // run waits until the test has read the one before.
  if (::pipe2(out, O_CLOEXEC | O_DIRECT) != 0 || ::fcntl(out[0], F_SETPIPE_SZ, 4096) < 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make pipes";
    return;
  }
  // The pipe ends are close-on-exec, but the copies dup2 makes are not, so the program keeps just
  // descriptors 0 to 2 of these.
  pid_ = ::fork();
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::chdir(work_.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed its write ends by now. With one left open, reads would never see the end
  // of the output.
  outRead_ = out[0];
  errRead_ = err[0];
  if (pid_ < 0) ADD_FAILURE() << "cannot start " << program_;
}

RunningVintrel::~RunningVintrel() {
  // pid_ is positive only while the child has not been waited for, since end() sets it to -1. The
  // wait after the kill leaves no zombie behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (const int fd : {outRead_, errRead_}) {
    if (fd >= 0) ::close(fd);
  }
  std::error_code ec;
  fs::remove_all(work_, ec);
}

// seen_ marks the start of the first line not yet examined, so each call goes on behind the line
// the last one matched, and lines skipped here are not offered again. The text itself is kept for
// the final result.
bool RunningVintrel::awaitOn(int which, const std::string& prefix) {
  const int fd = which == 0 ? outRead_ : errRead_;
  std::string& text = text_[which];
  for (;;) {
    // Complete lines not looked at yet.
    std::size_t nl;
    while ((nl = text.find('\n', seen_[which])) != std::string::npos) {
      const std::string line = text.substr(seen_[which], nl - seen_[which]);
      seen_[which] = nl + 1;
      if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    char buf[65536];  // a whole packet: what a short read leaves of one is lost
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The output has ended or failed; a last line without '\n' is not matched.
    if (n <= 0) return false;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

bool RunningVintrel::awaitLine(const std::string& prefix) { return awaitOn(0, prefix); }
bool RunningVintrel::awaitErrorLine(const std::string& prefix) { return awaitOn(1, prefix); }

void RunningVintrel::signal(int sig) { ::kill(pid_, sig); }

RunResult RunningVintrel::finish(const TempFolder& folder) { return end(folder, true); }
RunResult RunningVintrel::finishHeld(const TempFolder& folder) { return end(folder, false); }

RunResult RunningVintrel::end(const TempFolder& folder, bool readFirst) {
  RunResult result;
  int status = 0;
  // With readFirst false, the child must end while its pipes are left unread; what it wrote stays
  // in them for the loop below.
  if (!readFirst && ::waitpid(pid_, &status, 0) != pid_) ADD_FAILURE() << "cannot wait for " << program_;
  // Polls both pipes together, because draining one to its end first could leave the child stuck
  // on the other when that is full.
  pollfd fds[2] = {{outRead_, POLLIN, 0}, {errRead_, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not just POLLIN, since a closed pipe may report only POLLHUP.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        text_[i].append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores negative descriptors, so an ended stream drops out while the other goes on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (readFirst && ::waitpid(pid_, &status, 0) != pid_) {
    ADD_FAILURE() << "cannot wait for " << program_;
  } else if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.status = 128 + WTERMSIG(status);
  }
  // The child is reaped and its id may be reused, so the destructor must not signal it.
  pid_ = -1;
  result.out = text_[0];
  result.err = text_[1];
  result.files = folderFiles(folder);
  return result;
}

}  // namespace vintrel::testing
