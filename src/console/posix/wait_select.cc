// The waits with POSIX's calls alone: pselect on the keyboard, with the
// termination signals let through only while it sleeps, and relative sleeps
// looped to the deadline on the tick grid for the last stretch, so that no
// absolute clock_nanosleep is needed. macOS waits this way: its poll cannot
// watch a terminal, select can.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "console/posix/select.h"
#include "console/posix/signals.h"
#include "console/posix/wait.h"

namespace console {

namespace {

// A relative sleep never ends early but for a signal: each round sleeps
// what is left, until the deadline has passed.
void sleep_until(std::int64_t deadline_ns) {
  for (std::int64_t left = deadline_ns - monotonic_now_ns(); left > 0;
       left = deadline_ns - monotonic_now_ns()) {
    const timespec span{static_cast<time_t>(left / 1'000'000'000),
                        static_cast<long>(left % 1'000'000'000)};
    nanosleep(&span, nullptr);
  }
}

// select shows a hung-up terminal readable, with nothing to read, at once
// and for ever. Input another reader took meanwhile looks the same for a
// moment: it is gone only when the queue is still empty at a second look.
// In canonical mode (the shell's, while the terminal is handed back) an
// end-of-file key is such a line with nothing in it.
bool hung_up(int fd) {
  for (int look = 0; look < 2; ++look) {
    int count = 0;
    // Linux fails every request on a terminal that has hung up.
    if (ioctl(fd, FIONREAD, &count) != 0) return errno != EINTR;
    if (count > 0) return false;
    if (look == 0 && wait_ready(fd, Readiness::kRead, 0) != 1) return false;
  }
  termios modes{};
  return tcgetattr(fd, &modes) != 0 || (modes.c_lflag & ICANON) == 0;
}

class SelectMechanism final : public WaitMechanism {
 public:
  SelectMechanism() { catch_termination_signals(); }

  bool watch_keyboard(int) override { return true; }
  void unwatch_keyboard(int) override {}

  Wake block(std::optional<std::int64_t> deadline_ns, int keyboard_fd,
             bool keyboard_quiet) override {
    const std::int64_t now = monotonic_now_ns();
    if (deadline_ns && now >= *deadline_ns) return {Wake::kDeadline};
    std::optional<std::int64_t> sleep_ns;
    // Told to end early; the sleeps below meet the boundary.
    if (deadline_ns) sleep_ns = ending_early(*deadline_ns - now);
    // Pending input seen already would end the select at once, again and
    // again: the keyboard is left out while it is quiet.
    const bool watched = keyboard_fd >= 0 && !keyboard_quiet;
    const sigset_t mask = sleeping_mask();
    int ready = 0;
    if (watched) {
      ready = wait_ready(keyboard_fd, Readiness::kRead, sleep_ns, &mask);
    } else {
      const timespec timeout{
          static_cast<time_t>(sleep_ns.value_or(0) / 1'000'000'000),
          static_cast<long>(sleep_ns.value_or(0) % 1'000'000'000)};
      ready = pselect(0, nullptr, nullptr, nullptr,
                      sleep_ns ? &timeout : nullptr, &mask);
    }
    if (const int signal_number = take_caught_signal())
      return {Wake::kSignal, signal_number};
    if (ready < 0) {
      if (errno == EINTR) return {Wake::kNothing};
      // Cannot watch at all: keep the time right, and let a timed wait end.
      if (deadline_ns) sleep_until(*deadline_ns);
      return {Wake::kDeadline};
    }
    if (ready > 0)
      return {hung_up(keyboard_fd) ? Wake::kKeyboardGone : Wake::kKeyboard};
    if (deadline_ns && monotonic_now_ns() + kMaxEarlyNs >= *deadline_ns) {
      sleep_until(*deadline_ns);
      return {Wake::kDeadline};
    }
    return {Wake::kNothing};
  }

  bool level_triggered() const override { return true; }

  void end_wait() override {}

  Wake block_on(int fd, short events) override {
    const sigset_t mask = sleeping_mask();
    const int ready = wait_ready(
        fd, (events & POLLOUT) != 0 ? Readiness::kWrite : Readiness::kRead,
        std::nullopt, &mask);
    if (const int signal_number = take_caught_signal())
      return {Wake::kSignal, signal_number};
    if (ready < 0 && errno == EINTR) return {Wake::kNothing};
    // Ready, or it cannot be watched: the read or write finds out which.
    return {Wake::kReady};
  }
};

}  // namespace

std::unique_ptr<WaitMechanism> make_select_mechanism() {
  return std::make_unique<SelectMechanism>();
}

}  // namespace console
