#include "driver/run_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "io/folder_lock.h"
#include "io/report_file.h"
#include "io/report_names.h"
#include "pages/page_reader.h"

namespace vintrel {

namespace {

namespace fs = std::filesystem;

std::vector<const char*> reportNames(int runType) {
  if (runType == 0) return {kThresholdLog, kThresholdSample};
  if (runType == 1) return {kDiscordRunLog, kMemoryLog, kDiscordValues, kDiscordIndices};
  return {kNeighbourReport};
}

// `path` made absolute with every link and "." or ".." resolved as far as it
// exists.
fs::path resolved(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::path(path).lexically_normal() : p;
}

// A file as the system sees it: its resolved name, and the file itself when
// it exists (a hard link has a name of its own).
struct FileId {
  fs::path name;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

std::optional<FileId> inodeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileId id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  return id;
}

FileId idOf(const std::string& path) {
  FileId id = inodeOf(path).value_or(FileId{});
  id.name = resolved(path);
  return id;
}

bool sameInode(const FileId& a, const FileId& b) { return a.exists && b.exists && a.dev == b.dev && a.ino == b.ino; }

bool sameFile(const FileId& a, const FileId& b) { return a.name == b.name || sameInode(a, b); }

// A name the run writes: an output, its temporary or its backup, each named
// in messages by the output's final name.
struct Written {
  FileId id;
  const RunOutput* output;
};

[[noreturn]] void refuse(const std::string& reader, const std::string& path, const RunOutput& output, bool flag) {
  std::string message = reader + " " + quoteForMessage(path, 200) + " is the run's " + output.what + " " +
                        quoteForMessage(output.path, 200) +
                        (flag ? ": name another file" : ": make it a file of its own");
  throw VintrelError(message, flag ? kExitCommandLine : kExitFailure);
}

// Whether `path` ends in `suffix`, in any case.
bool endsWithSuffix(std::string_view path, std::string_view suffix) {
  if (path.size() <= suffix.size()) return false;
  const std::string_view end = path.substr(path.size() - suffix.size());
  return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// A device or a pipe (/dev/stdout) is written whatever its name.
bool isDeviceOrPipe(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// `path` with its suffix (after the last '.' of its last part) replaced.
std::string withSuffix(const std::string& path, const char* suffix) {
  const std::string::size_type slash = path.rfind('/');
  const std::string::size_type dot = path.rfind('.');
  const bool hasSuffix = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasSuffix ? path.substr(0, dot) : path) + suffix;
}

}  // namespace

bool tableIsJson(const char* tablePath) { return endsWithSuffix(tablePath, ".json"); }

std::vector<RunOutput> runOutputs(const Settings& settings, const std::string& folder) {
  std::vector<RunOutput> outputs;
  for (const char* name : reportNames(settings.runType)) outputs.push_back({folder + name, "report file"});
  if (settings.plotPath != nullptr && (settings.runType == 0 || settings.runType == 1)) {
    outputs.push_back({settings.plotPath, "plot file", "--plot"});
  }
  if (settings.tablePath != nullptr) outputs.push_back({settings.tablePath, "table file", "--table"});
  return outputs;
}

std::vector<std::string> everyReportPath(const std::string& folder) {
  std::vector<std::string> paths;
  for (const int runType : {0, 1, 2}) {
    for (const char* name : reportNames(runType)) paths.push_back(folder + name);
  }
  return paths;
}

void checkRunFilesApart(const Settings& settings, const std::string& folder) {
  std::vector<RunOutput> outputs = runOutputs(settings, folder);
  outputs.push_back({lockFilePath(folder.c_str()), "lock file"});
  std::vector<Written> written;
  for (const RunOutput& out : outputs) {
    written.push_back({idOf(out.path), &out});
    if (out.what == "lock file") continue;
    written.push_back({idOf(out.path + kTemporarySuffix), &out});
    written.push_back({idOf(out.path + kBackupSuffix), &out});
  }

  // What the run reads: its pages (found by their files alone: they exist),
  // or its recording, and the index file of the listed-series search.
  const WindowMode window = windowModeOf(settings);
  const bool pages = window.place.file == nullptr;
  RunOutput pageFile{"", "page file"};
  const auto eachPage = [&](auto&& f) {
    if (!pages) return;
    for (std::int64_t k = 0; k < settings.numPages; ++k) {
      pageFile.path = pageFileName(folder, k);
      if (const std::optional<FileId> id = inodeOf(pageFile.path)) f(*id, pageFile);
    }
  };
  std::vector<std::pair<std::string, FileId>> named;  // the other files read, by their reader's name
  RunOutput recording{pages ? "" : window.place.file, "recording"};
  if (!pages) named.push_back({"--recording", idOf(recording.path)});
  RunOutput indexFile{folder + "Output_indsNND.txt", "index file"};
  if (settings.runType != 0 && settings.runType != 1) named.push_back({"index file", idOf(indexFile.path)});

  // The figure and the table first: they may be named anywhere.
  for (const RunOutput& out : outputs) {
    if (out.flag == nullptr) continue;
    const FileId id = idOf(out.path);
    for (const Written& w : written) {
      if (w.output != &out && sameFile(id, w.id)) refuse(out.flag, out.path, *w.output, true);
    }
    eachPage([&](const FileId& page, const RunOutput& file) {
      if (sameInode(id, page)) refuse(out.flag, out.path, file, true);
    });
    if (!pages && sameFile(id, named.front().second)) refuse(out.flag, out.path, recording, true);
  }
  for (const auto& [reader, id] : named) {
    const std::string& path = reader == "--recording" ? recording.path : indexFile.path;
    for (const Written& w : written) {
      if (sameFile(id, w.id)) refuse(reader, path, *w.output, reader == "--recording");
    }
  }
  eachPage([&](const FileId& page, const RunOutput& file) {
    for (const Written& w : written) {
      if (sameInode(page, w.id)) refuse("page file", file.path, *w.output, false);
    }
  });

  // Their names say what they hold.
  if (settings.plotPath != nullptr && (settings.runType == 0 || settings.runType == 1) &&
      !endsWithSuffix(settings.plotPath, ".svg") && !isDeviceOrPipe(settings.plotPath)) {
    const std::string svg = withSuffix(settings.plotPath, ".svg");
    throw VintrelError("--plot " + quoteForMessage(settings.plotPath, 200) +
                           " does not end in .svg: the figure is an SVG file; name it " + quoteForMessage(svg, 200) +
                           " (rsvg-convert " + svg + " -o " + withSuffix(settings.plotPath, ".png") +
                           " turns it into a PNG)",
                       kExitCommandLine);
  }
  if (settings.tablePath != nullptr && !endsWithSuffix(settings.tablePath, ".csv") &&
      !endsWithSuffix(settings.tablePath, ".json") && !isDeviceOrPipe(settings.tablePath)) {
    throw VintrelError("--table " + quoteForMessage(settings.tablePath, 200) +
                           " ends neither in .csv nor in .json, which choose the table's format",
                       kExitCommandLine);
  }
}

}  // namespace vintrel
