// The waits without epoll, timerfd or signalfd: ppoll on the keyboard, with
// the termination signals let through only while it sleeps, and an absolute
// clock_nanosleep to the deadline on the tick grid for the last stretch.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "console/posix/signals.h"
#include "console/posix/system.h"

namespace console {

namespace {

timespec as_timespec(std::int64_t ns) {
  return {static_cast<time_t>(ns / 1'000'000'000),
          static_cast<long>(ns % 1'000'000'000)};
}

void sleep_until(std::int64_t deadline_ns) {
  const timespec at = as_timespec(deadline_ns);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) ==
         EINTR) {
  }
}

class PpollMechanism final : public WaitMechanism {
 public:
  PpollMechanism() { catch_termination_signals(); }

  bool watch_keyboard(int) override { return true; }
  void unwatch_keyboard(int) override {}

  Wake block(std::optional<std::int64_t> deadline_ns, int keyboard_fd,
             bool keyboard_quiet) override {
    const std::int64_t now = monotonic_now_ns();
    if (deadline_ns && now >= *deadline_ns) return {Wake::kDeadline};
    std::optional<std::int64_t> sleep_ns;
    if (deadline_ns) sleep_ns = *deadline_ns - now;

    // Pending input seen already would end the poll at once, again and
    // again: the keyboard is left out while it is quiet.
    pollfd keyboard{keyboard_fd, POLLIN, 0};
    const int watched = keyboard_fd >= 0 && !keyboard_quiet ? 1 : 0;
    // Told to end early; the absolute sleep below meets the boundary.
    if (deadline_ns) sleep_ns = ending_early(*sleep_ns);
    const timespec timeout = as_timespec(sleep_ns.value_or(0));
    const int ready = sleep(&keyboard, watched, sleep_ns ? &timeout : nullptr);
    if (const int signal_number = take_caught_signal())
      return {Wake::kSignal, signal_number};
    if (ready < 0) {
      if (errno == EINTR) return {Wake::kNothing};
      // Cannot watch at all: keep the time right, and let a timed wait end.
      if (deadline_ns) sleep_until(*deadline_ns);
      return {Wake::kDeadline};
    }
    if (ready > 0) {
      const bool gone =
          (keyboard.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      return {gone ? Wake::kKeyboardGone : Wake::kKeyboard};
    }
    if (deadline_ns && monotonic_now_ns() + kMaxEarlyNs >= *deadline_ns) {
      // ppoll rounds its timeout: the boundary itself is met exactly.
      sleep_until(*deadline_ns);
      return {Wake::kDeadline};
    }
    return {Wake::kNothing};
  }

  bool level_triggered() const override { return true; }

  void end_wait() override {}

  Wake block_on(int fd, short events) override {
    pollfd watch{fd, events, 0};
    const int ready = sleep(&watch, 1, nullptr);
    if (const int signal_number = take_caught_signal())
      return {Wake::kSignal, signal_number};
    if (ready < 0 && errno == EINTR) return {Wake::kNothing};
    // Ready, or it cannot be watched: the read or write finds out which.
    return {Wake::kReady};
  }

 private:
  static int sleep(pollfd* fds, int count, const timespec* timeout) {
    const sigset_t mask = sleeping_mask();
    return ppoll(count > 0 ? fds : nullptr, static_cast<nfds_t>(count), timeout,
                 &mask);
  }
};

}  // namespace

// Where epoll cannot be set up, or the build asks for this way only.
std::unique_ptr<WaitMechanism> make_fallback_mechanism() {
  return std::make_unique<PpollMechanism>();
}

}  // namespace console
