// The database folder: the text that prefixes the names of its files, and the
// check that its page files are there before a run reads any of them.
#pragma once

#include <cstdint>
#include <string>

namespace vintrel {

// The prefix of the folder's file names for the -f text `folder`: the text
// itself, or the text with a '/' added when it names an existing directory
// without ending in '/' and no page file begins with it ("<folder>TS0.txt"
// does not exist). REQUIRES: `folder` is not null.
std::string databaseFolder(const char* folder);

// Checks that page files first .. last-1 of `folder` (a rank's share; all
// pages in one process) can each be opened for reading and are of page 0's
// format. Throws VintrelError (status 1) naming the first that cannot, with
// the hint of rethrowWithFolderHint, or as checkPageFormat does.
void checkPageFiles(const std::string& folder, std::int64_t first, std::int64_t last);

// Checks that pages first .. last-1 of `folder` are each of one format, page
// 0's: a text page and an .npy page of one number, or pages of both formats,
// throw VintrelError (status 1) naming both files:
//   "\"<a>\" and \"<b>\": the database holds text and .npy pages; keep one format (...)"
void checkPageFormat(const std::string& folder, std::int64_t first, std::int64_t last);

// True when page file k of `folder` exists.
bool pageFileExists(const std::string& folder, std::int64_t k);

}  // namespace vintrel
