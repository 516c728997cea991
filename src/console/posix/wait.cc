#include "console/posix/wait.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "console/posix/job_control.h"
#include "console/posix/signals.h"
#include "console/posix/system.h"
#include "ending/ending.h"

namespace console {

namespace {

// Set by the build: the ppoll waiter only (Linux's fallback), as a machine
// without epoll, timerfd or signalfd would have it; or the select waiter
// only, as on macOS.
constexpr bool kPpollOnly = PAUSE_PPOLL_WAITER;
constexpr bool kSelectOnly = PAUSE_SELECT_WAITER;

std::unique_ptr<WaitMechanism> fallback_mechanism() {
  return kSelectOnly ? make_select_mechanism() : make_fallback_mechanism();
}

}  // namespace

std::int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Waiter::Waiter() {
  reduce_timer_slack();
  if (!kPpollOnly && !kSelectOnly) mechanism_ = make_system_mechanism();
  if (!mechanism_) mechanism_ = fallback_mechanism();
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
  mechanism_ = fallback_mechanism();
  if (keyboard_ != nullptr) mechanism_->watch_keyboard(keyboard_->fd());
}

WaitMechanism::Wake Waiter::block_on(int fd, short events) {
  for (;;) {
    const WaitMechanism::Wake wake = mechanism_->block_on(fd, events);
    switch (wake.kind) {
      case WaitMechanism::Wake::kSignal:
        throw ending::Terminated{wake.signal_number};
      case WaitMechanism::Wake::kNothing:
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
  if (const int signal_number = run_wait(ticks, *this, keyboard_))
    throw ending::Terminated{signal_number};
}

std::int64_t Waiter::now_ns() { return monotonic_now_ns(); }

WaitMechanism::Wake Waiter::sleep(std::optional<std::int64_t> until_ns,
                                  bool keyboard_quiet) {
  const WaitMechanism::Wake wake = mechanism_->block(
      until_ns, keyboard_ != nullptr ? keyboard_->fd() : -1, keyboard_quiet);
  waits_take_window_changes(mechanism_->takes_window_changes());
  return wake;
}

bool Waiter::level_triggered() const { return mechanism_->level_triggered(); }

void Waiter::end_sleeps() { mechanism_->end_wait(); }

void Waiter::lose_keyboard() { set_keyboard(nullptr); }

bool Waiter::suspended() { return terminal_suspended(); }

bool Waiter::take_continued() { return console::take_continued(); }

bool Waiter::take_over_in_foreground() {
  return console::take_over_in_foreground();
}

void Waiter::taken_again() {
  if (taken_again_) taken_again_();
}

}  // namespace console
