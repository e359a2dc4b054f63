// The files of a run: what it reads, what it writes, and the check that the
// two stay apart.
//
// A run reads its pages (or its recording) and, for the listed-series search,
// the index file; it writes its reports, their temporaries and backups
// (report_file.h), the folder's lock file and the --plot figure. No file it
// writes may be one it reads, or another it writes, by whatever path it is
// named: "..", a symbolic link or a hard link.
#pragma once

#include <string>
#include <vector>

#include "driver/options.h"

namespace vintrel {

// One file a run writes, and what it is for messages.
struct RunOutput {
  std::string path;            // as the run names it
  std::string what;            // "report file", "lock file", "plot file", "table file"
  const char* flag = nullptr;  // the option that names it ("--plot", "--table"); null for the folder's files
};

// The final names of the outputs of `settings` over the folder prefix
// `folder` (databaseFolder's text): its reports, then the figure of --plot
// and the table of --table.
// The lock file, temporaries and backups are not listed.
std::vector<RunOutput> runOutputs(const Settings& settings, const std::string& folder);

// The final names of the reports of every run type over `folder`: the files
// whose left temporaries a run holding the lock removes.
std::vector<std::string> everyReportPath(const std::string& folder);

// Throws VintrelError when a file the run of checked `settings` writes is one
// it reads or another it writes. REQUIRES: the pages of the run, or its
// recording, exist (checkPageFiles, checkReadableFile).
//   "--plot \"<path>\" is the run's <what> \"<file>\": name another file"
//   "--recording \"<path>\" is the run's <what> \"<file>\": name another file"
// (status 2), and for the files the folder names itself (status 1):
//   "page file \"<path>\" is the run's <what> \"<file>\": make it a file of its own"
//   "index file \"<path>\" is the run's <what> \"<file>\": make it a file of its own"
// A temporary or backup is named by its report's final name; <what> is
// "page file", "report file", "lock file", "plot file", "table file" or
// "recording". Then the names of the figure and the table must say what they
// hold (status 2; devices and pipes pass whatever their names):
//   "--plot \"x.png\" does not end in .svg: the figure is an SVG file; ..."
//   "--table \"x.txt\" ends neither in .csv nor in .json, which choose ..."
void checkRunFilesApart(const Settings& settings, const std::string& folder);

// Whether the table of --table is JSON (its name ends in .json, in any
// case) rather than CSV.
bool tableIsJson(const char* tablePath);

}  // namespace vintrel
