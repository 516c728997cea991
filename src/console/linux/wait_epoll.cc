// The waits on Linux: one epoll set holding a timerfd armed at the wait's
// grid boundary, a signalfd for the termination signals, and the keyboard.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "console/posix/signals.h"
#include "console/posix/system.h"

namespace console {

namespace {

class EpollMechanism final : public WaitMechanism {
 public:
  ~EpollMechanism() override {
    for (const int fd : {signal_fd_, timer_fd_, epoll_fd_}) {
      if (fd >= 0) close(fd);
    }
  }

  // Every call checked: a wait without its timer or its signal descriptor
  // would hang, or end at once.
  bool set_up() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const sigset_t set = wait_signals();
    signal_fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    return epoll_fd_ >= 0 && timer_fd_ >= 0 && signal_fd_ >= 0 &&
           add(timer_fd_, EPOLLIN) && add(signal_fd_, EPOLLIN);
  }

  bool watch_keyboard(int fd) override {
    // Edge-triggered: each arrival of input wakes the wait once, and input
    // that was already pending does not keep it awake.
    return add(fd, EPOLLIN | EPOLLET);
  }
  void unwatch_keyboard(int fd) override {
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  }

  Wake block(std::optional<std::int64_t> deadline_ns, int keyboard_fd,
             bool) override {
    if (deadline_ns && deadline_ns != armed_) {
      itimerspec at{};
      at.it_value.tv_sec = static_cast<time_t>(*deadline_ns / 1'000'000'000);
      at.it_value.tv_nsec = static_cast<long>(*deadline_ns % 1'000'000'000);
      if (timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
        return {Wake::kFailed};
      }
      armed_ = deadline_ns;
    }
    epoll_event events[4];
    const int count = epoll_wait(epoll_fd_, events, 4, -1);
    if (count < 0) return {errno == EINTR ? Wake::kNothing : Wake::kFailed};
    // A signal first: the user wants out. Then the deadline, then keys.
    Wake wake{Wake::kNothing};
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signal_fd_) {
        if (const int signal_number = take_signal())
          return {Wake::kSignal, signal_number};
      } else if (fd == timer_fd_) {
        std::uint64_t expirations = 0;
        if (read(timer_fd_, &expirations, sizeof expirations) > 0) {
          wake = {Wake::kDeadline};
          armed_.reset();
        }
      } else if (fd == keyboard_fd && wake.kind != Wake::kDeadline) {
        const bool gone = (events[i].events & (EPOLLHUP | EPOLLERR)) != 0;
        wake = {gone ? Wake::kKeyboardGone : Wake::kKeyboard};
      }
    }
    return wake;
  }

  // Edge-triggered: input that was pending already wakes nothing.
  bool level_triggered() const override { return false; }

  // The signalfd holds the window change beside the termination signals.
  bool takes_window_changes() const override { return true; }

  void end_wait() override {
    if (!armed_) return;
    const itimerspec off{};
    timerfd_settime(timer_fd_, 0, &off, nullptr);
    std::uint64_t expirations = 0;
    // Drop an expiry that raced with the key, so the next wait starts clean.
    [[maybe_unused]] const auto got =
        read(timer_fd_, &expirations, sizeof expirations);
    armed_.reset();
  }

  Wake block_on(int fd, short events) override {
    pollfd watch[2] = {{fd, events, 0}, {signal_fd_, POLLIN, 0}};
    const int ready = poll(watch, 2, -1);
    if (ready < 0) return {errno == EINTR ? Wake::kNothing : Wake::kFailed};
    if ((watch[1].revents & POLLIN) != 0) {
      if (const int signal_number = take_signal())
        return {Wake::kSignal, signal_number};
    }
    return {watch[0].revents != 0 ? Wake::kReady : Wake::kNothing};
  }

 private:
  bool add(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0;
  }

  // The termination signal waiting in the signalfd, taken; 0 for none. A
  // window change is noted on the way, and a signal ignored at start dropped.
  int take_signal() {
    for (;;) {
      signalfd_siginfo info{};
      if (read(signal_fd_, &info, sizeof info) != sizeof info) return 0;
      const int signal_number = static_cast<int>(info.ssi_signo);
      if (signal_number == SIGWINCH) {
        note_window_change();
      } else if (is_termination_signal(signal_number)) {
        return signal_number;
      }
    }
  }

  int epoll_fd_ = -1;
  int timer_fd_ = -1;
  int signal_fd_ = -1;
  std::optional<std::int64_t> armed_;  // the timer's deadline, while armed
};

}  // namespace

// Linux's own way, wherever its descriptors can be had.
std::unique_ptr<WaitMechanism> make_system_mechanism() {
  auto mechanism = std::make_unique<EpollMechanism>();
  if (!mechanism->set_up()) return nullptr;
  return mechanism;
}

}  // namespace console
