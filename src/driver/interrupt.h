// What an interrupted run leaves behind: SIGINT, SIGTERM and SIGHUP.
//
// A signal the caller set to be ignored (nohup, trap '' HUP) stays ignored.
// The others are blocked in every thread and taken by one thread of their
// own, which removes the temporaries of the reports (report_file.h), writes
// one line on standard error and ends the process by the same signal, so the
// status is 128 + signal and the previous reports stay as they were.
#pragma once

namespace vintrel {

// Blocks the three signals, but those inherited as ignored, in the calling
// thread, and so in every thread started after it, and starts the thread
// that waits for them. Call it first in main, while no other thread exists.
// Throws std::system_error when the thread cannot be started. With `tell`
// false no line is written: the ranks of an MPI job are ended by a signal
// when one of them fails, and that one tells why.
void watchInterrupts(bool tell = true);

// A step the watcher takes after removing the temporaries and before ending
// the process (nullptr: none, the default). vintrel-mpi sets one so that no
// rank ends before rank 0, which holds the reports, has removed them
// (mpi_ranks.h). `step` runs on the watcher's thread and must return.
void beforeInterruptEnds(void (*step)());

// The whole line an interrupted run writes, "vintrel: interrupted by <name>:
// no report was replaced" and a line end, or "... <name> after the reports
// were replaced" when
// the run had replaced them already.
const char* interruptMessage(int signal, bool replaced);

}  // namespace vintrel
