// --convert-pages: the .npy pages of a text database, written into another
// folder, all of them or none.
#pragma once

#include <ostream>

#include "base/ranks.h"
#include "driver/options.h"

namespace vintrel {

// Reads text pages 0 .. numPages-1 of settings.folder as a run reads them
// (every value checked) and writes each as a float32 "TS<k>.npy" into
// settings.convertTo, under temporary names renamed at the end (report_file.h):
// a conversion that fails or is interrupted leaves nothing there. The
// folder is made when it does not exist (and removed again on failure).
// Writes one console line per page and a last one to `console`. Throws
// VintrelError (status 1) naming the file when a page cannot be read or a
// value is bad, when the pages are .npy already, when the other folder
// holds a page of the database's numbers already or cannot be made or
// written; (status 2) over several ranks.
void convertPages(const Settings& settings, std::ostream& console, Ranks& ranks);

}  // namespace vintrel
