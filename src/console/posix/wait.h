// The timed and untimed waits on the tick grid, and the arrival of
// termination signals. Each system has its ways of waiting (system.h): on
// Linux one epoll set (a timerfd armed at the wait's grid boundary, a
// signalfd and the keyboard) and, where that cannot be set up (no
// descriptors left), ppoll and clock_nanosleep.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "console/posix/program_console.h"

namespace console {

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

class Waiter {
 public:
  // The system's own way, or its fallback where that cannot be set up (or
  // the build asks for it).
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // The keyboard whose input ends a wait; null for none.
  void set_keyboard(KeyWatch* keyboard);
  // False once the keyboard has hung up, or when there never was one.
  bool has_keyboard() const { return keyboard_ != nullptr; }
  // Called inside a wait when the terminal has become the program's again
  // (continued, or brought to the foreground), before the keyboard is
  // watched afresh.
  void on_taken_again(std::function<void()> taken_again) {
    taken_again_ = std::move(taken_again);
  }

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
  // The system's own way has failed under a wait: go on the fallback.
  void fall_back();

  std::unique_ptr<WaitMechanism> mechanism_;
  KeyWatch* keyboard_ = nullptr;
  std::function<void()> taken_again_;
};

}  // namespace console
