// The pages over the ranks of a run: what only a run of several ranks does
// with its pages, beside the single process's page loop.
//
// Each rank learns the width from the first series line of its own pages;
// the database's is that of the first rank that has one, and every later
// rank's must agree with it, as every page of one process's pass must. A
// divided window pass writes the block lines of all ranks once it is over.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/ranks.h"
#include "base/types.h"
#include "base/wire.h"
#include "pages/database_width.h"
#include "pages/page_pass.h"

namespace vintrel {

// After a divided windowEach (recording/window_pass.h) on every rank
// (collective): line(k, windows) for each block k that any rank made a part
// of, in order, with the windows of all its parts (pass.blockParts()), as a
// pass of one rank would have made it.
void writeBlockLines(const PagePass& pass, Ranks& ranks,
                     const std::function<void(std::int64_t k, GlobalIndex windows)>& line);

void putWidth(WireWriter& out, const DatabaseWidth& width);
DatabaseWidth getWidth(WireReader& in);

// The width a process reading pages 0, 1, ... of `folder` in order would take:
// that of the first series line of the pages before page `before`. So a rank
// checks its pages' lines against the database's first series line, and says
// so in its messages, as one process does. Reads from each page only as far
// as that line. Unknown (width -1) when those pages hold no series line or
// one of them cannot be read (the rank that owns it reports that).
DatabaseWidth peekDatabaseWidth(const char* folder, std::int64_t before);

// The width of the first entry that has one (width -1 when none has). Throws
// EveryRankError, as one process reading the pages in order would, at the
// first series line of the first rank whose width differs:
//   "<file>:<line>: <n> values on a series line, expected <w> as on <file0>:<line0>"
DatabaseWidth agreedWidth(const std::vector<DatabaseWidth>& byRank);

}  // namespace vintrel
