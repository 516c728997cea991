// The timed and untimed waits on the tick grid, and the arrival of
// termination signals. The usual way is one epoll set: a timerfd armed at
// the wait's grid boundary, a signalfd, and (when there is one) the
// keyboard. Where that cannot be set up (no descriptors left, no such
// calls), a portable way does the same with ppoll and clock_nanosleep.
#pragma once

#include <poll.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "console/posix/program_console.h"

namespace console {

// The signals whose default action ends the process and that arrive from
// outside: they end the program through its normal restore path. Those
// ignored at start (as under nohup) stay ignored and are not in the set.
// They are blocked for the whole run (threads inherit the mask) and taken
// by the waits.
sigset_t termination_signals();
// The fatal signals that a fault or abort() raises in the thread that
// caused it: they cannot wait for a wait, and take the crash path. No
// thread may block them, or the kernel kills without the crash path.
inline constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,
                                        SIGABRT, SIGSYS, SIGTRAP};

// Watches a keyboard for input that arrives after a wait began.
class KeyWatch {
 public:
  virtual ~KeyWatch() = default;
  // The file descriptor that becomes readable on new input.
  virtual int fd() const = 0;
  // Called when the wait begins.
  virtual void arm() = 0;
  // Called when fd() reported readiness: whether new key input has arrived
  // since arm(). Must not consume it.
  virtual bool new_input() = 0;
  // Milliseconds until input held back (as the possible start of a
  // terminal's answer) counts as keys, when new_input() is asked again; -1
  // when nothing is held.
  virtual int hold_ms() { return -1; }
};

// One way of sleeping until something happens. The Waiter picks one.
class WaitMechanism {
 public:
  struct Wake {
    enum Kind {
      kDeadline,      // the deadline has passed
      kKeyboard,      // the keyboard may have new input
      kKeyboardGone,  // the keyboard hung up
      kReady,         // the descriptor of block_on() is ready
      kSignal,        // a termination signal, taken
      kInterrupted,   // a signal handler ran (a stop and continue)
      kFailed,        // this mechanism cannot wait any more
    } kind;
    int signal_number = 0;
  };

  virtual ~WaitMechanism() = default;
  // Starts or stops watching `fd` as the keyboard; false when it cannot.
  virtual bool watch_keyboard(int fd) = 0;
  virtual void unwatch_keyboard(int fd) = 0;
  // Sleeps until the monotonic `deadline_ns` (none: no limit), new input
  // on `keyboard_fd` (-1: none) or a termination signal. `keyboard_quiet`:
  // the input pending now was seen already and is not new.
  virtual Wake block(std::optional<std::int64_t> deadline_ns, int keyboard_fd,
                     bool keyboard_quiet) = 0;
  // The wait is over: drops what block() armed for its deadline.
  virtual void end_wait() = 0;
  // Sleeps until `fd` is ready for `events` or has hung up, or a
  // termination signal.
  virtual Wake block_on(int fd, short events) = 0;
};

// Null when its set-up fails. The epoll way is the system's own (Linux:
// console/linux/wait_epoll.cc).
std::unique_ptr<WaitMechanism> make_epoll_mechanism();
std::unique_ptr<WaitMechanism> make_portable_mechanism();

// What each system adds to the POSIX waits (Linux: console/linux/system.cc).
// The system's own signals whose default action ends the process.
std::span<const int> system_ending_signals();
// Makes this thread's timed sleeps end as close to their deadline as the
// system allows.
void reduce_timer_slack();

class Waiter {
 public:
  // The epoll way, or the portable one where that cannot be set up (or
  // the build asks for it).
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // The keyboard whose input ends a wait; null for none.
  void set_keyboard(KeyWatch* keyboard);
  // False once the keyboard has hung up, or when there never was one.
  bool has_keyboard() const { return keyboard_ != nullptr; }

  // Waits `ticks` clock ticks (none: no time limit) or until new key input.
  // Without a keyboard an untimed wait returns at once: nothing could end it.
  // A stop and continue keeps the deadline. Throws ending::Terminated when a
  // termination signal arrives.
  void wait(std::optional<std::uint32_t> ticks);
  // Waits until `fd` can be read (or written) without blocking, or has hung
  // up. Throws ending::Terminated when a termination signal arrives first.
  void wait_readable(int fd);
  void wait_writable(int fd);

 private:
  WaitMechanism::Wake block_on(int fd, short events);
  // The epoll way has failed under a wait: go on the portable way.
  void fall_back();

  std::unique_ptr<WaitMechanism> mechanism_;
  KeyWatch* keyboard_ = nullptr;
};

}  // namespace console
