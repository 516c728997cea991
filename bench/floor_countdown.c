/* The cost floor of a countdown: a C program that does the same visible work
 * as `pause N` and no more. Raw modes on the terminal, a blank line, the
 * countdown texts rewritten in place once a second (a key cuts the second
 * short), the line blanked, the keys typed meanwhile flushed, the modes put
 * back. It waits as cheaply as Linux allows: one epoll set holding a timerfd
 * armed at absolute boundaries, a signalfd for the termination signals and
 * the keyboard. Usage: floor_countdown N (N < 0: no countdown). */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int put(const char *bytes, size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, length);
    if (written <= 0) return -1;
    bytes += written;
    length -= (size_t)written;
  }
  return 0;
}

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 0;
  const int keyboard = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
  struct termios found, raw;
  if (keyboard >= 0 && tcgetattr(keyboard, &found) == 0) {
    raw = found;
    raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~(tcflag_t)IXON;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(keyboard, TCSANOW, &raw);
  }
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGHUP);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGQUIT);
  sigprocmask(SIG_BLOCK, &ending, NULL);
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  const int poller = epoll_create1(EPOLL_CLOEXEC);
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
  struct epoll_event event = {.events = EPOLLIN};
  event.data.fd = timer;
  epoll_ctl(poller, EPOLL_CTL_ADD, timer, &event);
  event.data.fd = signals;
  epoll_ctl(poller, EPOLL_CTL_ADD, signals, &event);
  if (keyboard >= 0) {
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = keyboard;
    epoll_ctl(poller, EPOLL_CTL_ADD, keyboard, &event);
  }

  /* Escape sequences only for a terminal, as pause sends them. */
  const int screen = isatty(STDOUT_FILENO);
  if (screen) {
    put("\x1b[?25l\r\n", 8);
  } else {
    put("\r\n", 2);
  }
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int ended_by_signal = 0;
  for (int left = seconds; left >= 0 && !ended_by_signal; --left) {
    char text[48];
    const int length =
        snprintf(text, sizeof text, "\rPausing for %2d seconds...", left);
    put(text, (size_t)length);
    now.tv_sec += 1;
    const struct itimerspec at = {.it_value = now};
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &at, NULL);
    for (int done = 0; !done;) {
      struct epoll_event events[3];
      const int count = epoll_wait(poller, events, 3, -1);
      for (int i = 0; i < count; ++i) {
        uint64_t expirations;
        if (events[i].data.fd == timer) {
          if (read(timer, &expirations, sizeof expirations) > 0) done = 1;
        } else if (events[i].data.fd == signals) {
          ended_by_signal = done = 1;
        } else {
          /* A key: this second ends now, the next starts from here. */
          clock_gettime(CLOCK_MONOTONIC, &now);
          done = 1;
        }
      }
    }
  }
  if (screen) {
    put("\r                            \r\n\x1b[?25h", 37);
  } else {
    put("\r                            \r\n", 31);
  }
  if (keyboard >= 0) {
    tcflush(keyboard, TCIFLUSH);
    tcsetattr(keyboard, TCSANOW, &found);
  }
  return 0;
}
