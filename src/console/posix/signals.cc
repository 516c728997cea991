// Every signal the program handles, blocks or lets through, in one place.
// Each system's sets are data chosen here; what the handlers do is the
// give-back's (give_back.cc) and job control's (job_control.cc), which are
// async-signal-safe. Every mask and handler call is checked, and the
// window-change signal the program sends itself: each fails only for a
// signal number or an operation out of range, which would be a fault of the
// program, and the program then ends as a crash does (must). Where a failed
// call has a safe way on (dying of a signal, a stop), that is taken
// instead.
#include "console/posix/signals.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "console/posix/give_back.h"
#include "console/posix/job_control.h"
#include "console/thread_signals.h"

namespace console {

namespace {

// Every signal of POSIX whose default action ends the process, apart from
// the crash signals, SIGKILL and SIGPIPE.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                  SIGPROF, SIGXCPU, SIGXFSZ};

// The system's own signals whose default action ends the process. SIGIO
// ends a process on Linux but is ignored by default on macOS, as SIGINFO
// is; SIGEMT ends it there.
#if defined(__linux__)
constexpr std::array kSystemEndingSignals{SIGIO, SIGPWR, SIGSTKFLT};
#elif defined(__APPLE__)
constexpr std::array kSystemEndingSignals{SIGEMT};
#else
constexpr std::array<int, 0> kSystemEndingSignals{};
#endif

// The fatal signals that a fault or abort() raises in the thread that
// caused it: they cannot wait for a wait, and take the crash path. No
// thread may block them, or the kernel kills without the crash path.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                 SIGABRT, SIGSYS, SIGTRAP};

// The stops that give the terminal back first, and the continue.
constexpr int kStopAndContinue[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

// A fault of the program: abort() takes the crash path, which gives back
// everything the run changed and dies of SIGABRT. Async-signal-safe.
void must(int result) {
  if (result != 0) std::abort();
}
// The same for std::signal, which returns the handler it replaced.
void must(void (*replaced)(int)) {
  if (replaced == SIG_ERR) std::abort();
}

bool ignored_at_start(int signal_number) {
  struct sigaction found {};
  return sigaction(signal_number, nullptr, &found) == 0 &&
         found.sa_handler == SIG_IGN;
}

// The signals that end the process by default and arrive from outside; with
// `all` false, those not ignored at start only (a question to the kernel
// for each).
sigset_t ending_signals(bool all) {
  sigset_t set;
  sigemptyset(&set);
  const auto add = [&](int signal_number) {
    if (all || !ignored_at_start(signal_number)) sigaddset(&set, signal_number);
  };
  for (const int signal_number : kEndingSignals) add(signal_number);
  for (const int signal_number : kSystemEndingSignals) add(signal_number);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX;
       ++signal_number) {
    add(signal_number);
  }
#endif
  return set;
}

sigset_t stop_and_continue() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kStopAndContinue)
    sigaddset(&set, signal_number);
  return set;
}

// The main thread, which takes every signal from outside: the waits, the
// end and the stop and continue handlers all count on that. A thread that
// the system starts for a library (macOS's dispatch workers, under
// AudioToolbox) may have some of those signals unblocked, and one that
// lands there is sent on to the main thread, where it is taken as ever, or
// stays pending until it is.
pthread_t g_main_thread;
std::atomic<bool> g_main_thread_known{false};

bool sent_on_to_main_thread(int signal_number) {
  if (!g_main_thread_known.load() ||
      pthread_equal(pthread_self(), g_main_thread) != 0) {
    return false;
  }
  // Should that fail, the signal is handled here after all.
  return pthread_kill(g_main_thread, signal_number) == 0;
}

// The signal that a handler caught while a wait slept; 0 for none.
std::atomic<int> g_caught{0};

void note_signal(int signal_number) {
  const int saved_errno = errno;
  if (!sent_on_to_main_thread(signal_number)) g_caught.store(signal_number);
  errno = saved_errno;
}

std::atomic<bool> g_window_changed{false};
std::atomic<bool> g_waits_take_window_changes{false};

// The stop and crash handlers run on a stack of their own: one that has
// overflowed, or that a tight limit (ulimit -s) leaves no room on, must not
// leave the terminal raw. Static, so that nothing is allocated for it; the
// main thread's, which is the one that takes the stops.
alignas(16) char g_handler_stack[64 * 1024];

void use_handler_stack() {
  static const bool in_place = [] {
    stack_t stack{};
    stack.ss_sp = g_handler_stack;
    stack.ss_size = sizeof g_handler_stack;
    // Not a fault where it cannot be had: the handlers then run on the
    // thread's own stack, as SA_ONSTACK allows.
    return sigaltstack(&stack, nullptr) == 0;
  }();
  (void)in_place;
}

// Whether the ppoll or select waiter put its handler on the termination
// signals.
std::atomic<bool> g_termination_caught{false};

// A crash still gives back everything the run changed, with
// async-signal-safe calls only, and then dies of its signal as it would have.
void on_crash(int signal_number) {
  give_back_everything();
  // The handler was reset to the default on entry. Should the raise fail,
  // the fault comes again on return and kills by the default.
  raise(signal_number);
}

void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  if (sent_on_to_main_thread(signal_number)) {
    errno = saved_errno;
    return;
  }
  suspend_terminal();
  // Stop by the signal itself, so the shell reports the stop as it was.
  struct sigaction mine {
  }, stop{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  // A stop that cannot be carried out is not: the program goes on, as in
  // an orphaned process group.
  if (sigaction(signal_number, &stop, &mine) == 0) {
    raise(signal_number);
    sigset_t just_this, before;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    // Once unblocked it stops here; still blocked, it would come back to
    // this handler for ever.
    must(pthread_sigmask(SIG_UNBLOCK, &just_this, &before));
    must(pthread_sigmask(SIG_SETMASK, &before, nullptr));
    must(sigaction(signal_number, &mine, nullptr));
  }
  // A continue pending: stopped and continued (it waits, blocked, for this
  // handler to end).
  sigset_t pending;
  after_stop(sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1);
  errno = saved_errno;
}

void on_continue(int signal_number) {
  const int saved_errno = errno;
  if (sent_on_to_main_thread(signal_number)) {
    errno = saved_errno;
    return;
  }
  after_continue();
  errno = saved_errno;
}

}  // namespace

sigset_t termination_signals() {
  // Decided once, before any handler of the program's own is in place on
  // them, and only when needed.
  static const sigset_t set = ending_signals(false);
  return set;
}

namespace {

// Every ending signal, those ignored at start among them: blocked and let
// through whole, and taken by a signalfd, which drops an ignored one when
// it comes. No question is asked at start: dispositions are asked for only
// where a handler goes on (the ppoll and select waiters) or a signal comes.
sigset_t blocked_signals() {
  static const sigset_t set = ending_signals(true);
  return set;
}

}  // namespace

bool is_termination_signal(int signal_number) {
  const sigset_t set = termination_signals();
  return sigismember(&set, signal_number) == 1;
}

void block_termination_signals() {
  g_main_thread = pthread_self();
  g_main_thread_known.store(true);
  const sigset_t set = blocked_signals();
  must(sigprocmask(SIG_BLOCK, &set, nullptr));
}

void ignore_closed_pipes() { must(std::signal(SIGPIPE, SIG_IGN)); }

void let_termination_signals_through() {
  // The ppoll and select waiters note them with a handler of their own;
  // the others left every one as found.
  if (g_termination_caught.load()) {
    const sigset_t caught = termination_signals();
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (sigismember(&caught, signal_number) == 1)
        must(std::signal(signal_number, SIG_DFL));
    }
  }
  // An ignored one held back meanwhile goes as the kernel lets it go.
  const sigset_t set = blocked_signals();
  must(sigprocmask(SIG_UNBLOCK, &set, nullptr));
}

void handle_crashes() {
  struct sigaction action {};
  action.sa_handler = on_crash;
  use_handler_stack();
  action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kCrashSignals) {
    // One ignored at start stays ignored, as a fault still kills.
    if (ignored_at_start(signal_number)) continue;
    must(sigaction(signal_number, &action, nullptr));
  }
}

void die_of(int signal_number) {
  // Whatever fails here, the exit below gives the status a shell shows for
  // a death by the signal.
  if (std::signal(signal_number, SIG_DFL) != SIG_ERR) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    if (sigprocmask(SIG_UNBLOCK, &set, nullptr) == 0) raise(signal_number);
  }
  std::_Exit(128 + signal_number);
}

void handle_stop_and_continue() {
  // The handlers never interrupt one another: each blocks all four.
  const sigset_t all_four = stop_and_continue();
  use_handler_stack();
  for (const int signal_number : kStopAndContinue) {
    if (ignored_at_start(signal_number)) continue;
    struct sigaction action {};
    action.sa_handler = signal_number == SIGCONT ? on_continue : on_stop_signal;
    action.sa_mask = all_four;
    // Reads and writes go on after a stop; the waits see EINTR and look.
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    must(sigaction(signal_number, &action, nullptr));
  }
}

bool take_over_in_foreground() {
  const sigset_t all_four = stop_and_continue();
  sigset_t before;
  // As the handlers do, and never beside one of them.
  must(pthread_sigmask(SIG_BLOCK, &all_four, &before));
  if (terminal_suspended()) resume_terminal();
  must(pthread_sigmask(SIG_SETMASK, &before, nullptr));
  return modes_in_effect();
}

sigset_t wait_signals() {
  sigset_t set = blocked_signals();
  sigaddset(&set, SIGWINCH);
  return set;
}

void catch_termination_signals() {
  static const bool installed = [] {
    // The termination signals stay blocked; the handler only ever runs
    // inside a wait whose mask lets them through.
    const sigset_t set = termination_signals();
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigfillset(&action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (sigismember(&set, signal_number) == 1)
        must(sigaction(signal_number, &action, nullptr));
    }
    g_termination_caught.store(true);
    return true;
  }();
  (void)installed;
}

sigset_t sleeping_mask() {
  static const sigset_t termination = termination_signals();
  sigset_t mask;
  must(pthread_sigmask(SIG_SETMASK, nullptr, &mask));
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&termination, signal_number) == 1)
      sigdelset(&mask, signal_number);
  }
  return mask;
}

int take_caught_signal() { return g_caught.exchange(0); }

void start_without_signals(const std::function<void()>& start) {
  sigset_t all, before;
  sigfillset(&all);
  for (const int signal_number : kCrashSignals) sigdelset(&all, signal_number);
  must(pthread_sigmask(SIG_BLOCK, &all, &before));
  start();  // the new thread inherits the mask
  must(pthread_sigmask(SIG_SETMASK, &before, nullptr));
}

void watch_window_changes() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  must(sigprocmask(SIG_BLOCK, &set, nullptr));
}

void note_window_change() { g_window_changed.store(true); }

void look_for_the_line_again() { must(kill(getpid(), SIGWINCH)); }

void waits_take_window_changes(bool taken) {
  g_waits_take_window_changes.store(taken);
}

bool window_changed() {
  if (g_window_changed.exchange(false)) return true;
  if (g_waits_take_window_changes.load()) return false;
  // Before the first wait, or with waits that leave it: blocked in every
  // thread, so it stays pending until taken here; sigwait returns at once
  // since it is pending.
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGWINCH) != 1)
    return false;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  int taken = 0;
  return sigwait(&set, &taken) == 0 && taken == SIGWINCH;
}

}  // namespace console
