// The timed and untimed waits on the tick grid, and the arrival of
// termination signals, over one epoll set: a timerfd armed at the wait's
// grid boundary, a signalfd, and (when there is one) the keyboard.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>

namespace console {

// The signals that end the program through its normal restore path. They
// are blocked for the whole run (threads inherit the mask) and taken here.
sigset_t termination_signals();
// Blocks termination_signals() and ignores SIGPIPE, so that a closed pipe
// only loses output. Call first thing in main, before any thread starts.
void block_termination_signals();
// A termination signal that is pending, or 0.
int pending_termination_signal();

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

class Waiter {
 public:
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
  // Throws frame::Terminated when a termination signal arrives.
  void wait(std::optional<std::uint32_t> ticks);
  // Waits until `fd` can be read without blocking, or has hung up. Throws
  // frame::Terminated when a termination signal arrives first.
  void wait_readable(int fd);

 private:
  // The termination signal waiting in the signalfd, taken; 0 for none.
  int take_signal();

  int epoll_fd_ = -1;
  int timer_fd_ = -1;
  int signal_fd_ = -1;
  KeyWatch* keyboard_ = nullptr;
};

}  // namespace console
