/*
 * Blocks all but the crash signals around a callback, so that a thread it starts inherits the mask
 * and leaves process-directed signals to other threads.
 */
#include "console/thread_signals.h"

#include <pthread.h>

#include <csignal>

#include "console/posix/wait.h"

namespace console {

void start_without_signals(const std::function<void()>& start) {
  sigset_t all, before;
  sigfillset(&all);
  for (const int signal_number : kCrashSignals) sigdelset(&all, signal_number);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  start();  // the new thread inherits the mask
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace console
