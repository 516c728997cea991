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
#include "console/wait_step.h"

namespace console {

// One way of sleeping until something happens. The Waiter picks one.
class WaitMechanism {
 public:
  using Wake = console::Wake;

  virtual ~WaitMechanism() = default;
  // Starts or stops watching `fd` as the keyboard; false when it cannot.
  virtual bool watch_keyboard(int fd) = 0;
  virtual void unwatch_keyboard(int fd) = 0;
  // Sleeps until the monotonic `deadline_ns` (none: no limit), new input
  // on `keyboard_fd` (-1: none) or a termination signal. `keyboard_quiet`:
  // the input pending now was seen already and is not new; a way that
  // reports pending input leaves the keyboard out of this sleep.
  virtual Wake block(std::optional<std::int64_t> deadline_ns, int keyboard_fd,
                     bool keyboard_quiet) = 0;
  // Whether block() reports input that is pending, not only its arrival.
  virtual bool level_triggered() const = 0;
  // Whether block() takes every window change that comes while it sleeps,
  // with the termination signals, and notes it (note_window_change).
  virtual bool takes_window_changes() const { return false; }
  // The wait is over: drops what block() armed for its deadline.
  virtual void end_wait() = 0;
  // Sleeps until `fd` is ready for `events` or has hung up, or a
  // termination signal.
  virtual Wake block_on(int fd, short events) = 0;
};

// The monotonic clock that the deadlines are on.
std::int64_t monotonic_now_ns();

// A poll or a select may end late by a share of its timeout (a thousandth,
// a two-hundredth when niced), whatever the timer slack: the waiters built
// on them are told to end that much early, at most kMaxEarlyNs, and sleep
// the last stretch to the deadline apart.
constexpr std::int64_t kMaxEarlyNs = 5'000'000;
constexpr std::int64_t ending_early(std::int64_t sleep_ns) {
  if (sleep_ns <= kMaxEarlyNs / 5) return sleep_ns;
  const std::int64_t margin = sleep_ns / 200 + 50'000;
  return sleep_ns - (margin < kMaxEarlyNs ? margin : kMaxEarlyNs);
}

// pselect and relative sleeps, POSIX's calls alone: the waits of a system
// that has no way of its own, and of the build that asks for them.
std::unique_ptr<WaitMechanism> make_select_mechanism();

class Waiter final : private WaitWorld {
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
  // WaitWorld: the kernel's events for run_wait().
  std::int64_t now_ns() override;
  Wake sleep(std::optional<std::int64_t> until_ns,
             bool keyboard_quiet) override;
  bool level_triggered() const override;
  void end_sleeps() override;
  void fall_back() override;
  void lose_keyboard() override;
  bool suspended() override;
  bool take_continued() override;
  bool take_over_in_foreground() override;
  void taken_again() override;

  Wake block_on(int fd, short events);

  std::unique_ptr<WaitMechanism> mechanism_;
  KeyWatch* keyboard_ = nullptr;
  std::function<void()> taken_again_;
};

}  // namespace console
