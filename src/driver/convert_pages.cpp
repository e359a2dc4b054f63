/*
 * Turns a text page database into .npy pages in another folder, with every refusal that needs no
 * page data raised before anything is created there. After those checks the target folder is made
 * and locked, and one pass over the source loads each page and writes it out as raw floats behind
 * a header. The written files stay pending until the pass has ended, and a single commit then puts
 * them in place. On an error, a folder made here is removed and the exception goes on to the
 * caller.
 */
#include "driver/convert_pages.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/threads.h"
#include "driver/progress.h"
#include "io/folder_lock.h"
#include "io/report_file.h"
#include "pages/database_folder.h"
#include "pages/npy_page.h"
#include "pages/page_pass.h"
#include "pages/page_reader.h"

namespace vintrel {

namespace {

// The folder part of a prefix: "out/" of "out/" and of "out/run1_".
std::filesystem::path folderOf(const std::string& prefix) {
  const std::size_t slash = prefix.rfind('/');
  // A prefix without a slash lies in the current folder. The slash itself is kept: "out/run1_" has
  // it at 3, so the first 4 characters are taken.
  return slash == std::string::npos ? std::filesystem::path(".") : std::filesystem::path(prefix.substr(0, slash + 1));
}

}  // namespace

void convertPages(const Settings& settings, std::ostream& console, Ranks& ranks) {
  if (ranks.size() > 1) throw VintrelError("--convert-pages runs in one process, not over ranks", kExitCommandLine);
  if (settings.folder == nullptr) {
    throw VintrelError("no database folder given: name it with -f <folder>/, the folder text ending in '/'",
                       kExitCommandLine);
  }
  setThreadCount(settings.threads);
  const std::string source = databaseFolder(settings.folder);
  const std::string target = databaseFolder(settings.convertTo);
  checkPageFiles(source, 0, settings.numPages);
  // Only page 0 is looked at to tell which kind of pages the database has.
  if (isNpyPageName(pageFileName(source, 0))) {
    throw VintrelError("the pages of -f " + source + " are .npy pages already: --convert-pages reads text pages");
  }
  for (std::int64_t k = 0; k < settings.numPages; ++k) {
    // Both kinds of name are tried, so naming the source folder itself as the target is refused
    // too, by its own text pages.
    for (const std::string& name : {textPageName(target, k), npyPageName(target, k)}) {
      if (::access(name.c_str(), F_OK) == 0) {
        throw VintrelError("\"" + name + "\" exists: --convert-pages writes into a folder without pages TS0 to TS" +
                           std::to_string(settings.numPages - 1));
      }
    }
  }
  // The folder is made when it is not there, and is gone again when the
  // conversion fails.
  const std::filesystem::path folder = folderOf(target);
  std::error_code ec;
  // True only when this call created the folder; the cleanup below relies on it to leave a folder
  // that was there before alone.
  const bool made = !std::filesystem::exists(folder, ec) && std::filesystem::create_directories(folder, ec);
  if (ec) throwSystemError("cannot make the folder \"" + folder.string() + "\"", ec.value());
  try {
    lockFolder(target.c_str(), settings.wait, std::cerr);
    ProgressLine progressLine;
    PagePass pass("Convert", source.c_str(), settings.numPages,
                  progressShown(settings.progressMode) ? &progressLine : nullptr);
    // Holds every written file until the commit; on an exception it is destroyed before the
    // handler below runs.
    std::vector<std::unique_ptr<ReportFile>> written;
    pass.pageLine = [&](std::int64_t k, bool) {
      console << "---Converting page#" << k + 1 << " of " << settings.numPages << std::endl;
    };
    std::int64_t len = -1;
    std::int64_t width = -1;
    DatabaseWidth dbWidth;
    const GlobalIndex series = pass.loadEach(
        len, width, dbWidth, ShapeReset::kBeforeEachLoad, [&](const PageContainer& page, std::int64_t k, GlobalIndex) {
          auto file = std::make_unique<ReportFile>(npyPageName(target, k));
          const std::string head =
              npyPageHeader(static_cast<std::int64_t>(page.size()), dbWidth.width == -1 ? 0 : dbWidth.width);
          file->writeBytes(head.data(), head.size());
          if (!page.empty()) {
            // One write covers the whole page, series after series from the first: 100 series of
            // 256 values are 102,400 bytes.
            file->writeBytes(reinterpret_cast<const char*>(page.series(0)),
                             page.size() * static_cast<std::size_t>(page.width()) * sizeof(float));
          }
          file->close();  // one descriptor open at a time, however many pages
          written.push_back(std::move(file));
        });
    pass.end();
    // Comes before the commit, so that a failed standard output still counts as a failed
    // conversion.
    if (!std::cout.flush()) throw VintrelError("cannot write standard output", kExitFailure);
    commitReports();
    console << "Converted " << settings.numPages << " pages, " << series << " series of "
            << (dbWidth.width == -1 ? 0 : dbWidth.width) << " values, into " << target << std::endl;
  } catch (...) {
    if (made) {
      // The lock file goes first, since a folder that still holds a file is not removed. Errors
      // land in `ec` and are ignored, so the caller sees the original exception.
      std::filesystem::remove(lockFilePath(target.c_str()), ec);
      std::filesystem::remove(folder, ec);  // only when nothing else came into it
    }
    throw;
  }
}

}  // namespace vintrel
