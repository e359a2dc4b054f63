/*
 * Routes a search's output: report lines, holds and closes go to the file found by name, console
 * text straight to the borrowed console. names_ and files_ are filled in step, so one index serves
 * both. A name this run lacks gives null from file(), and its callers skip it.
 */
#include "io/run_reports.h"

namespace vintrel {

RunReports::RunReports(Console& console, const std::string& folder, std::initializer_list<const char*> names)
    : console_(console) {
  for (const char* name : names) {
    names_.emplace_back(name);
    // When a later file cannot be created, the throw destroys those already made, which removes
    // their temporaries.
    files_.push_back(std::make_unique<ReportFile>(folder + name));
  }
}

ReportFile* RunReports::file(const char* name) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return files_[i].get();
  }
  return nullptr;
}

void RunReports::writeLine(const std::string& text) { console_.line(text); }

void RunReports::writeNotice(const std::string& text) { console_.notice(text); }

void RunReports::reportLine(const char* report, const std::string& text) {
  if (ReportFile* f = file(report)) {
    *f << text;
    f->endLine();
  }
}

void RunReports::holdReport(const char* report) {
  if (ReportFile* f = file(report)) f->hold();
}

void RunReports::releaseReport(const char* report) {
  if (ReportFile* f = file(report)) f->release();
}

void RunReports::closeReports(std::initializer_list<const char*> reports) {
  std::vector<ReportFile*> files;
  for (const char* name : reports) {
    if (ReportFile* f = file(name)) files.push_back(f);
  }
  closeTogether(files);
}

}  // namespace vintrel
