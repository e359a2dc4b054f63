// The report files of a run, written from the lines its search hands over.
//
// RunReports is the Console of a front-end that writes reports (the command
// line, and tests that run a search in the process): it creates each report
// file of `folder` when it is made, writes every line of it as the search
// ends it, and passes console lines and hints on to another Console.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "io/console.h"
#include "io/report_file.h"

namespace vintrel {

class RunReports : public Console {
 public:
  // Creates the report files "<folder><name>" in the order of `names`
  // (ReportFile: their temporaries, registered for commitReports). Throws
  // ReportFile's VintrelError. `console` is borrowed.
  RunReports(Console& console, const std::string& folder, std::initializer_list<const char*> names);

  // The report file of `name`; null when it is not one of this run's.
  ReportFile* file(const char* name);

  // A line of a report that is not one of this run's is dropped.
  void reportLine(const char* report, const std::string& text) override;
  void holdReport(const char* report) override;
  void releaseReport(const char* report) override;
  // Closes them together (closeTogether): their syncs share a journal commit.
  void closeReports(std::initializer_list<const char*> reports) override;

 protected:
  void writeLine(const std::string& text) override;
  void writeNotice(const std::string& text) override;

 private:
  Console& console_;
  std::vector<std::string> names_;
  std::vector<std::unique_ptr<ReportFile>> files_;
};

}  // namespace vintrel
