/*
 * Works out the prefix for page file names and checks the page files before a run uses them.
 * databaseFolder decides whether the text needs a slash, and the text it returns is what the
 * checks join to page numbers. Both checks pass each page of their range, together with page 0's
 * name, to one helper that looks for mixed formats.
 */
#include "pages/database_folder.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "io/file_text.h"
#include "pages/npy_page.h"
#include "pages/page_reader.h"

namespace vintrel {

std::string databaseFolder(const char* folder) {
  const std::string text(folder);
  std::error_code ec;
  // A prefix that already leads to page 0 wins over a directory of the same name, so the slash is
  // added only when that lookup fails. The error code overload turns a failed lookup into false
  // instead of an exception.
  if (!text.empty() && text.back() != '/' && std::filesystem::is_directory(text, ec) && !pageFileExists(text, 0)) {
    return text + "/";
  }
  return text;
}

namespace {

// Throws when page k of `folder` is not of the format of `first0`, the file
// of page 0, or both its files exist.
void checkPageFormatOf(const std::string& folder, std::int64_t k, const std::string& name, const std::string& first0) {
  const auto mixed = [](const std::string& a, const std::string& b) {
    throw VintrelError("\"" + a + "\" and \"" + b +
                       "\": the database holds text and .npy pages; keep one format (vintrel --convert-pages writes "
                       "the .npy pages of a text database into another folder)");
  };
  // The name that was not picked for page k; if it exists as well, the page is present in both
  // formats.
  const std::string other = isNpyPageName(name) ? textPageName(folder, k) : npyPageName(folder, k);
  if (::access(other.c_str(), F_OK) == 0) mixed(textPageName(folder, k), npyPageName(folder, k));
  // Both files must exist before they count as mixed. A missing page passes here, and
  // checkPageFiles then reports it when it tries to open it.
  if (isNpyPageName(name) != isNpyPageName(first0) && ::access(first0.c_str(), F_OK) == 0 &&
      ::access(name.c_str(), F_OK) == 0) {
    mixed(first0, name);
  }
}

}  // namespace

void checkPageFiles(const std::string& folder, std::int64_t first, std::int64_t last) {
  // One format for the whole database: page 0's, which every rank looks at.
  const std::string first0 = pageFileName(folder, 0);
  for (std::int64_t k = first; k < last; ++k) {
    const std::string name = pageFileName(folder, k);
    checkPageFormatOf(folder, k, name, first0);
    openWithFolderHint(folder.c_str(), [&] { checkReadableFile(name, "page file"); });
  }
}

void checkPageFormat(const std::string& folder, std::int64_t first, std::int64_t last) {
  const std::string first0 = pageFileName(folder, 0);
  for (std::int64_t k = first; k < last; ++k) checkPageFormatOf(folder, k, pageFileName(folder, k), first0);
}

bool pageFileExists(const std::string& folder, std::int64_t k) {
  std::error_code ec;
  return std::filesystem::exists(pageFileName(folder, k), ec);
}

}  // namespace vintrel
