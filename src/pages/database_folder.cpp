/*
 * Turns a folder argument into the prefix that page file names are built on, and checks that a
 * range of page files can be read.
 */
#include "pages/database_folder.h"

#include <filesystem>
#include <system_error>

#include "io/file_text.h"
#include "pages/page_reader.h"

namespace vintrel {

// A slash is added only to an existing directory with no page 0 under the bare prefix, so
// "data/run_" stays as given.
std::string databaseFolder(const char* folder) {
  const std::string text(folder);
  std::error_code ec;
  if (!text.empty() && text.back() != '/' && std::filesystem::is_directory(text, ec) && !pageFileExists(text, 0)) {
    return text + "/";
  }
  return text;
}

void checkPageFiles(const std::string& folder, std::int64_t first, std::int64_t last) {
  for (std::int64_t k = first; k < last; ++k) {
    openWithFolderHint(folder.c_str(), [&] { checkReadableFile(pageFileName(folder, k), "page file"); });
  }
}

bool pageFileExists(const std::string& folder, std::int64_t k) {
  std::error_code ec;
  // With the error_code overload a failed lookup counts as absent instead of throwing.
  return std::filesystem::exists(pageFileName(folder, k), ec);
}

}  // namespace vintrel
