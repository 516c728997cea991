/*
 * Sleeps in the kernel until a tick deadline, new key input or a termination signal, whichever
 * comes first. The signals must be blocked before a Waiter is built, since a signalfd only
 * receives signals that are not delivered the ordinary way. Each wait arms the keyboard and the
 * timer, loops over epoll, and disarms the timer on its way out, so no expiry leaks into the next
 * wait. A signal leaves as a thrown frame::Terminated, while the other outcomes return normally.
 */
#include "console/wait_posix.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "console/ticks.h"
#include "frame/ending.h"

namespace console {

namespace {

std::int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The descriptor travels in the event's data, which is how wait() tells its sources apart.
void add_to(int epoll_fd, int fd, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event);
}

// The deadline is absolute on CLOCK_MONOTONIC, so time lost before this call does not lengthen the
// wait, and one already past expires at once. 1,500,000,000 ns splits into 1 s and 500,000,000 ns.
void arm_timer(int timer_fd, std::int64_t deadline_ns) {
  itimerspec at{};
  at.it_value.tv_sec = static_cast<time_t>(deadline_ns / 1'000'000'000);
  at.it_value.tv_nsec = static_cast<long>(deadline_ns % 1'000'000'000);
  timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &at, nullptr);
}

void disarm_timer(int timer_fd) {
  const itimerspec off{};
  timerfd_settime(timer_fd, 0, &off, nullptr);
  std::uint64_t expirations = 0;
  // Drop an expiry that raced with the key, so the next wait starts clean.
  [[maybe_unused]] const auto got =
      read(timer_fd, &expirations, sizeof expirations);
}

constexpr int kTerminationSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

}  // namespace

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kTerminationSignals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

void block_termination_signals() {
  const sigset_t set = termination_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// The signal stays pending. When several are, the order of kTerminationSignals decides: SIGHUP
// comes before SIGTERM.
int pending_termination_signal() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (const int signal_number : kTerminationSignals) {
    if (sigismember(&pending, signal_number)) return signal_number;
  }
  return 0;
}

Waiter::Waiter() {
  // The default 50 us of timer slack would make every wait end that much
  // after its tick boundary.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  const sigset_t set = termination_signals();
  signal_fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  add_to(epoll_fd_, timer_fd_, EPOLLIN);
  add_to(epoll_fd_, signal_fd_, EPOLLIN);
}

Waiter::~Waiter() {
  for (const int fd : {signal_fd_, timer_fd_, epoll_fd_}) {
    if (fd >= 0) close(fd);
  }
}

// The previous keyboard's descriptor must still be open here, as it is asked for once more to
// remove it from the set.
void Waiter::set_keyboard(KeyWatch* keyboard) {
  if (keyboard_ != nullptr) {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, keyboard_->fd(), nullptr);
  }
  keyboard_ = keyboard;
  // Edge-triggered: each arrival of input wakes the wait once, and input
  // that was already pending does not keep it awake.
  if (keyboard_ != nullptr) add_to(epoll_fd_, keyboard_->fd(), EPOLLIN | EPOLLET);
}

int Waiter::take_signal() {
  signalfd_siginfo info{};
  // The descriptor is non-blocking, so with no signal queued the read fails at once and gives 0.
  if (read(signal_fd_, &info, sizeof info) != sizeof info) return 0;
  return static_cast<int>(info.ssi_signo);
}

void Waiter::wait_readable(int fd) {
  for (;;) {
    pollfd watch[2] = {{fd, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
    const int ready = poll(watch, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;  // cannot wait: let the read find out
    // Looked at before `fd`, so a signal wins when both are ready.
    if ((watch[1].revents & POLLIN) != 0) {
      if (const int signal_number = take_signal()) throw frame::Terminated{signal_number};
    }
    // Any event counts, a hangup or error included; the caller's read then reports it.
    if (watch[0].revents != 0) return;
  }
}

void Waiter::wait(std::optional<std::uint32_t> ticks) {
  if (!ticks && keyboard_ == nullptr) return;
  if (keyboard_ != nullptr) keyboard_->arm();
  // Computed once, outside the loop, so interrupted or fruitless wakeups do not push the deadline
  // back.
  if (ticks) arm_timer(timer_fd_, wait_deadline_ns(monotonic_now_ns(), *ticks));

  for (;;) {
    epoll_event events[4];
    // Asked anew each round, because input may start or stop being held between wakeups.
    const int hold = keyboard_ != nullptr ? keyboard_->hold_ms() : -1;
    const int count = epoll_wait(epoll_fd_, events, 4, hold);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;  // cannot wait at all: end the wait rather than spin
    }
    // A count of 0 means the hold ran out, since a timeout of -1 never expires.
    if (count == 0 && keyboard_ != nullptr && keyboard_->new_input()) break;
    // Only noted, so a signal later in the same batch still throws.
    bool done = false;
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signal_fd_) {
        if (const int signal_number = take_signal()) {
          if (ticks) disarm_timer(timer_fd_);
          throw frame::Terminated{signal_number};
        }
      } else if (fd == timer_fd_) {
        // Reading clears the timer's readiness, which is level-triggered and would otherwise be
        // reported again.
        std::uint64_t expirations = 0;
        if (read(timer_fd_, &expirations, sizeof expirations) > 0) done = true;
      } else if (keyboard_ != nullptr && fd == keyboard_->fd()) {
        if ((events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
          // The terminal is gone: from now on there is no keyboard.
          set_keyboard(nullptr);
          // With a tick limit the timer still ends the wait; without one, only a signal could.
          if (!ticks) done = true;
        } else if (keyboard_->new_input()) {
          done = true;
        }
      }
    }
    if (done) break;
  }
  if (ticks) disarm_timer(timer_fd_);
}

}  // namespace console
