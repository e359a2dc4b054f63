#include "driver/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <system_error>

#include "io/report_file.h"

namespace vintrel {

namespace {

// Process-wide as the signals are: the watcher thread reads them.
bool gTell = true;  // the watcher writes its line
std::atomic<void (*)()> gBeforeEnd{nullptr};

// The three signals but those the caller set to be ignored (nohup, trap ''
// HUP, a background job of a script): they stay ignored.
sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  return set;
}

void* watch(void* signals) {
  const sigset_t set = *static_cast<const sigset_t*>(signals);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  const bool replaced = !discardReportsOnSignal();
  const char* line = interruptMessage(sig, replaced);
  std::size_t left = gTell ? std::strlen(line) : 0;
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, line, left);
    // A short write goes on from where it stopped; a failed one is given up, since the process has
    // to end either way.
    if (n <= 0) break;
    line += n;
    left -= static_cast<std::size_t>(n);
  }
  if (void (*const step)() = gBeforeEnd.load()) step();
  // Ends the process by the signal itself.
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  // This thread inherited the blocked mask, and a blocked signal would stay pending after raise.
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
  return nullptr;
}

}  // namespace

const char* interruptMessage(int signal, bool replaced) {
  switch (signal) {
    case SIGINT:
      return replaced ? "vintrel: interrupted by SIGINT after the reports were replaced\n"
                      : "vintrel: interrupted by SIGINT: no report was replaced\n";
    case SIGTERM:
      return replaced ? "vintrel: interrupted by SIGTERM after the reports were replaced\n"
                      : "vintrel: interrupted by SIGTERM: no report was replaced\n";
    default:
      return replaced ? "vintrel: interrupted by SIGHUP after the reports were replaced\n"
                      : "vintrel: interrupted by SIGHUP: no report was replaced\n";
  }
}

void beforeInterruptEnds(void (*step)()) { gBeforeEnd.store(step); }

void watchInterrupts(bool tell) {
  gTell = tell;
  static const sigset_t set = watchedSignals();
  if (sigisemptyset(&set)) return;
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A small stack of its own: the default one follows the stack limit, which
  // may be set too large to be mapped for a thread.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{1} << 20);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, watch, const_cast<sigset_t*>(&set));
  pthread_attr_destroy(&attr);
  if (err != 0) throw std::system_error(err, std::generic_category());
}

}  // namespace vintrel
