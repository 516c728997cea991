#include "console/posix/wait.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "console/posix/give_back.h"
#include "console/posix/signals.h"
#include "console/posix/system.h"
#include "console/ticks.h"
#include "ending/ending.h"

namespace console {

namespace {

// Set by the build: the fallback only, as a machine without epoll,
// timerfd or signalfd would have it.
constexpr bool kPortableOnly = PAUSE_PORTABLE_WAITER;

std::int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

Waiter::Waiter() {
  reduce_timer_slack();
  if (!kPortableOnly) mechanism_ = make_system_mechanism();
  if (!mechanism_) mechanism_ = make_fallback_mechanism();
}

Waiter::~Waiter() = default;

void Waiter::set_keyboard(KeyWatch* keyboard) {
  if (keyboard_ != nullptr) mechanism_->unwatch_keyboard(keyboard_->fd());
  keyboard_ = keyboard;
  if (keyboard_ == nullptr || mechanism_->watch_keyboard(keyboard_->fd()))
    return;
  fall_back();
}

void Waiter::fall_back() {
  mechanism_ = make_fallback_mechanism();
  if (keyboard_ != nullptr) mechanism_->watch_keyboard(keyboard_->fd());
}

WaitMechanism::Wake Waiter::block_on(int fd, short events) {
  for (;;) {
    const WaitMechanism::Wake wake = mechanism_->block_on(fd, events);
    switch (wake.kind) {
      case WaitMechanism::Wake::kSignal:
        throw ending::Terminated{wake.signal_number};
      case WaitMechanism::Wake::kInterrupted:
        continue;
      case WaitMechanism::Wake::kFailed:
        fall_back();
        continue;
      default:
        return wake;
    }
  }
}

void Waiter::wait_readable(int fd) { block_on(fd, POLLIN); }

void Waiter::wait_writable(int fd) { block_on(fd, POLLOUT); }

void Waiter::wait(std::optional<std::uint32_t> ticks) {
  if (!ticks && keyboard_ == nullptr) return;
  std::optional<std::int64_t> deadline;
  if (ticks) deadline = wait_deadline_ns(monotonic_now_ns(), *ticks);
  take_continued();
  if (keyboard_ != nullptr) keyboard_->arm();
  bool quiet = false;
  for (bool done = false; !done;) {
    // A job in the background is not told when it comes to the foreground:
    // look at every tick meanwhile.
    std::optional<std::int64_t> wake_at = deadline;
    const bool look = keyboard_ != nullptr && terminal_suspended();
    if (look) {
      const std::int64_t next =
          tick_boundary_ns(tick_index_at(monotonic_now_ns()) + 1);
      if (!wake_at || next < *wake_at) wake_at = next;
    }
    // Input held back as the possible start of the terminal's answer counts
    // as keys once nothing more of an answer has come for a while.
    const int hold_ms = keyboard_ != nullptr ? keyboard_->hold_ms() : -1;
    if (hold_ms >= 0) {
      const std::int64_t until =
          monotonic_now_ns() + std::int64_t{hold_ms} * 1'000'000;
      if (!wake_at || until < *wake_at) wake_at = until;
    }
    const WaitMechanism::Wake wake = mechanism_->block(
        wake_at, keyboard_ != nullptr ? keyboard_->fd() : -1, quiet);
    bool afresh = take_continued();
    if (look && wake.kind != WaitMechanism::Wake::kSignal) {
      afresh = take_over_in_foreground() || afresh;
    }
    if (afresh && taken_again_ && !terminal_suspended() &&
        wake.kind != WaitMechanism::Wake::kSignal) {
      taken_again_();
    }
    if (afresh && keyboard_ != nullptr) {
      // What the queue holds after a stop is not what it held before.
      keyboard_->arm();
      quiet = false;
    }
    switch (wake.kind) {
      case WaitMechanism::Wake::kSignal:
        mechanism_->end_wait();
        throw ending::Terminated{wake.signal_number};
      case WaitMechanism::Wake::kDeadline:
        // Only the wait's own deadline ends it, not a look at the tick; the
        // end of a hold ends it when what was held turns out to be keys.
        done = (deadline && monotonic_now_ns() >= *deadline) ||
               (hold_ms >= 0 && keyboard_ != nullptr && !terminal_suspended() &&
                keyboard_->new_input());
        break;
      case WaitMechanism::Wake::kKeyboardGone:
        // The terminal is gone: from now on there is no keyboard.
        set_keyboard(nullptr);
        done = !ticks;
        break;
      case WaitMechanism::Wake::kKeyboard:
        // While the terminal is handed back, its input is the shell's.
        if (!terminal_suspended() && !afresh && keyboard_->new_input()) {
          done = true;
        } else {
          quiet = true;
        }
        break;
      case WaitMechanism::Wake::kFailed:
        mechanism_->end_wait();
        fall_back();
        break;
      case WaitMechanism::Wake::kInterrupted:
      case WaitMechanism::Wake::kReady:
        break;
    }
  }
  mechanism_->end_wait();
}

}  // namespace console
