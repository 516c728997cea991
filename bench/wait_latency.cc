// How late the waits end after their tick-grid boundary, and how soon a key
// ends a wait, on a pseudo-terminal, beside two common ways of waiting: a
// plain clock_nanosleep to the same deadline (the floor for lateness, but
// deaf to keys) and a loop that polls the terminal every 10 ms.
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "console/posix/terminal.h"
#include "console/posix/wait.h"
#include "console/ticks.h"

namespace {

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Stats {
  double median_us, p99_us, worst_us;
};

Stats stats_of(std::vector<std::int64_t> ns) {
  std::sort(ns.begin(), ns.end());
  auto at = [&](double q) {
    return ns[static_cast<std::size_t>(q * (ns.size() - 1))] / 1000.0;
  };
  return {at(0.5), at(0.99), ns.back() / 1000.0};
}

void print(const char* what, const char* how, Stats s) {
  std::printf("%-22s %-28s %10.1f %10.1f %10.1f\n", what, how, s.median_us,
              s.p99_us, s.worst_us);
}

// A wait that polls the terminal's pending count every 10 ms.
void polling_wait(int fd, std::int64_t deadline) {
  int armed = 0;
  ioctl(fd, FIONREAD, &armed);
  for (;;) {
    int count = 0;
    ioctl(fd, FIONREAD, &count);
    if (count > armed || now_ns() >= deadline) return;
    usleep(10'000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  console::block_termination_signals();
  auto terminal = console::Terminal::adopt(slave);
  terminal->take_over();
  console::Waiter waiter;
  waiter.set_keyboard(terminal.get());

  std::printf("%d waits each; microseconds\n", rounds);
  std::printf("%-22s %-28s %10s %10s %10s\n", "measure", "wait", "median",
              "p99", "worst");

  // Lateness after the grid boundary of a one-tick wait.
  std::vector<std::int64_t> ours, nanosleep_late, polling;
  for (int i = 0; i < rounds; ++i) {
    const std::int64_t deadline = console::wait_deadline_ns(now_ns(), 1);
    waiter.wait(1);
    ours.push_back(now_ns() - deadline);
  }
  for (int i = 0; i < rounds; ++i) {
    const std::int64_t deadline = console::wait_deadline_ns(now_ns(), 1);
    const timespec at{static_cast<time_t>(deadline / 1'000'000'000),
                      static_cast<long>(deadline % 1'000'000'000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    nanosleep_late.push_back(now_ns() - deadline);
  }
  for (int i = 0; i < rounds / 4; ++i) {
    const std::int64_t deadline = console::wait_deadline_ns(now_ns(), 1);
    polling_wait(slave, deadline);
    polling.push_back(now_ns() - deadline);
  }
  print("late after boundary", "pause (epoll + timerfd)", stats_of(ours));
  print("late after boundary", "clock_nanosleep", stats_of(nanosleep_late));
  print("late after boundary", "10 ms polling loop", stats_of(polling));

  // From a key byte written on the master to the end of the wait.
  std::vector<std::int64_t> key_ours, key_polling;
  for (int pass = 0; pass < 2; ++pass) {
    auto& into = pass == 0 ? key_ours : key_polling;
    const int n = pass == 0 ? rounds : rounds / 4;
    for (int i = 0; i < n; ++i) {
      std::int64_t sent = 0;
      std::thread typist([&] {
        usleep(2000 + (i % 7) * 500);
        sent = now_ns();
        [[maybe_unused]] auto w = write(master, "k", 1);
      });
      if (pass == 0) {
        waiter.wait(std::nullopt);
      } else {
        polling_wait(slave, now_ns() + 1'000'000'000);
      }
      const std::int64_t ended = now_ns();
      typist.join();
      into.push_back(ended - sent);
      terminal->discard_pending();
    }
  }
  print("key to end of wait", "pause (epoll + FIONREAD)", stats_of(key_ours));
  print("key to end of wait", "10 ms polling loop", stats_of(key_polling));

  terminal->give_back();
  return 0;
}
