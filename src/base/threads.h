// The thread count of a run: how many threads the parallel steps use.
#pragma once

namespace vintrel {

// Threads that parallel steps use: every hardware thread unless
// setThreadCount chose another number. 1 means the main thread alone.
int threadCount();
// Sets the thread count; n < 1 restores the default.
void setThreadCount(int n);
// The number of the calling thread among those of the parallel step it
// runs in, from 0; 0 outside of one.
int threadNumber();
// Starts the threadCount() threads of the parallel steps, before any such
// step. Returns 0; or, when the system cannot start them (a limit on
// processes, no room for their stacks), sets the count to 1 and returns the
// error number, for the caller to say so.
int startThreads();

// Sets the thread count for its own lifetime and puts the earlier one back
// when it ends.
class ThreadCountScope {
 public:
  explicit ThreadCountScope(int n);
  ~ThreadCountScope();
  ThreadCountScope(const ThreadCountScope&) = delete;
  ThreadCountScope& operator=(const ThreadCountScope&) = delete;

 private:
  int earlier_;
};

}  // namespace vintrel
