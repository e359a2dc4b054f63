// One run per folder.
//
// A run holds an exclusive lock (flock) on the lock file of its folder
// prefix, "<folder>.vintrel.lock", for its whole duration, and writes its
// process id into it. The kernel releases the lock when the process ends,
// however it ends, so no stale lock survives a crash. The file itself stays:
// removing it would let a run that opened it before the removal and one that
// creates it afresh both hold "the" lock.
#pragma once

#include <ostream>
#include <string>

namespace vintrel {

// The lock file of `folder`: the folder text followed by ".vintrel.lock".
std::string lockFilePath(const char* folder);

// Takes the lock of `folder` for the rest of the process. When another
// process holds it: with `wait` false, throws VintrelError (status 1)
//   "another vintrel run (pid <n>) is using \"<folder>\""
// with `wait` true, writes the line "vintrel: waiting for another vintrel run
// (pid <n>) using \"<folder>\"" to `notices` and waits for it. Throws VintrelError
// "cannot create lock file \"<path>\": <reason>" when the file cannot be
// opened ("it is a symbolic link, which a run does not follow: remove the
// link" for a link).
void lockFolder(const char* folder, bool wait, std::ostream& notices);

}  // namespace vintrel
