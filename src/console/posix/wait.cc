#include "console/posix/wait.h"

#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "console/posix/give_back.h"
#include "console/ticks.h"
#include "ending/ending.h"

namespace console {

namespace {

// Set by the build: the portable way only, as a machine without epoll,
// timerfd or signalfd would have it.
constexpr bool kPortableOnly = PAUSE_PORTABLE_WAITER;

std::int64_t monotonic_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Every signal whose default action ends the process, apart from the crash
// signals, SIGKILL and SIGPIPE.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                                  SIGXCPU, SIGXFSZ, SIGPWR,    SIGSTKFLT};

sigset_t ending_signals_not_ignored() {
  sigset_t set;
  sigemptyset(&set);
  const auto add = [&](int signal_number) {
    struct sigaction found {};
    if (sigaction(signal_number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) return;
    sigaddset(&set, signal_number);
  };
  for (const int signal_number : kEndingSignals) add(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    add(signal_number);
  }
  return set;
}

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
    const sigset_t set = termination_signals();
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

  Wake block(std::optional<std::int64_t> deadline_ns, int keyboard_fd, bool) override {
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
    if (count < 0) return {errno == EINTR ? Wake::kInterrupted : Wake::kFailed};
    // A signal first: the user wants out. Then the deadline, then keys.
    Wake wake{Wake::kInterrupted};
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signal_fd_) {
        if (const int signal_number = take_signal()) return {Wake::kSignal, signal_number};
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

  void end_wait() override {
    if (!armed_) return;
    const itimerspec off{};
    timerfd_settime(timer_fd_, 0, &off, nullptr);
    std::uint64_t expirations = 0;
    // Drop an expiry that raced with the key, so the next wait starts clean.
    [[maybe_unused]] const auto got = read(timer_fd_, &expirations, sizeof expirations);
    armed_.reset();
  }

  Wake block_on(int fd, short events) override {
    pollfd watch[2] = {{fd, events, 0}, {signal_fd_, POLLIN, 0}};
    const int ready = poll(watch, 2, -1);
    if (ready < 0) return {errno == EINTR ? Wake::kInterrupted : Wake::kFailed};
    if ((watch[1].revents & POLLIN) != 0) {
      if (const int signal_number = take_signal()) return {Wake::kSignal, signal_number};
    }
    return {watch[0].revents != 0 ? Wake::kReady : Wake::kInterrupted};
  }

 private:
  bool add(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0;
  }

  // The termination signal waiting in the signalfd, taken; 0 for none.
  int take_signal() {
    signalfd_siginfo info{};
    if (read(signal_fd_, &info, sizeof info) != sizeof info) return 0;
    return static_cast<int>(info.ssi_signo);
  }

  int epoll_fd_ = -1;
  int timer_fd_ = -1;
  int signal_fd_ = -1;
  std::optional<std::int64_t> armed_;  // the timer's deadline, while armed
};

}  // namespace

sigset_t termination_signals() {
  // Decided once, before any handler of the program's own is in place.
  static const sigset_t set = ending_signals_not_ignored();
  return set;
}

void block_termination_signals() {
  const sigset_t set = termination_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int pending_termination_signal() {
  const sigset_t set = termination_signals();
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&set, signal_number) == 1 && sigismember(&pending, signal_number) == 1) {
      return signal_number;
    }
  }
  return 0;
}

std::unique_ptr<WaitMechanism> make_epoll_mechanism() {
  auto mechanism = std::make_unique<EpollMechanism>();
  if (!mechanism->set_up()) return nullptr;
  return mechanism;
}

Waiter::Waiter() {
  // The default 50 us of timer slack would make every wait end that much
  // after its tick boundary.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  if (!kPortableOnly) mechanism_ = make_epoll_mechanism();
  if (!mechanism_) mechanism_ = make_portable_mechanism();
}

Waiter::~Waiter() = default;

void Waiter::set_keyboard(KeyWatch* keyboard) {
  if (keyboard_ != nullptr) mechanism_->unwatch_keyboard(keyboard_->fd());
  keyboard_ = keyboard;
  if (keyboard_ == nullptr || mechanism_->watch_keyboard(keyboard_->fd())) return;
  fall_back();
}

void Waiter::fall_back() {
  mechanism_ = make_portable_mechanism();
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
      const std::int64_t next = tick_boundary_ns(tick_index_at(monotonic_now_ns()) + 1);
      if (!wake_at || next < *wake_at) wake_at = next;
    }
    // Input held back as the possible start of the terminal's answer counts
    // as keys once nothing more of an answer has come for a while.
    const int hold_ms = keyboard_ != nullptr ? keyboard_->hold_ms() : -1;
    if (hold_ms >= 0) {
      const std::int64_t until = monotonic_now_ns() + std::int64_t{hold_ms} * 1'000'000;
      if (!wake_at || until < *wake_at) wake_at = until;
    }
    const WaitMechanism::Wake wake =
        mechanism_->block(wake_at, keyboard_ != nullptr ? keyboard_->fd() : -1, quiet);
    bool afresh = take_continued();
    if (look && wake.kind != WaitMechanism::Wake::kSignal) {
      afresh = take_over_in_foreground() || afresh;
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
