// What Linux adds to the POSIX layer.
#include "console/posix/system.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "console/posix/select.h"

namespace console {

// 4096 bytes, one kept free.
const int kInputQueueBytes = 4095;

int open_private_output(int fd) {
  struct stat found {};
  if (fstat(fd, &found) != 0) return -1;
  if (!S_ISFIFO(found.st_mode) && !(S_ISCHR(found.st_mode) && isatty(fd) == 1))
    return -1;
  // Opening the descriptor's /proc link makes a new description of the same
  // terminal or pipe, whose flags are the program's own.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const int copy = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (copy < 0) return -1;
  struct stat opened {};
  if (fstat(copy, &opened) != 0 || opened.st_dev != found.st_dev ||
      opened.st_ino != found.st_ino || opened.st_rdev != found.st_rdev) {
    close(copy);
    return -1;
  }
  return copy;
}

bool may_push_input(int fd, bool controlling) {
  if (!controlling) return false;
  // The kernel refuses before it looks at the byte, so a null pointer asks
  // whether handing back is permitted without handing anything back.
  return ioctl(fd, TIOCSTI, nullptr) != 0 && errno == EFAULT;
}

bool wait_until_passed_on(int fd) {
  // The slave sides of pseudo-terminals have these major numbers.
  constexpr unsigned kFirstSlaveMajor = 136, kLastSlaveMajor = 143;
  struct stat found {};
  if (fstat(fd, &found) != 0 || !S_ISCHR(found.st_mode) ||
      major(found.st_rdev) < kFirstSlaveMajor ||
      major(found.st_rdev) > kLastSlaveMajor) {
    return true;  // the output queue that TIOCOUTQ reports is all there is
  }
  // A pseudo-terminal's output goes on from a kernel worker, queued at the
  // write, that cannot be watched from this side. A pseudo-terminal of the
  // program's own can be: a byte written to it after the output, and looked
  // for on its other side, which waits for the worker to pass it on. The
  // workers take their queue in order, so by then the output has gone on.
  const int master = open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  bool passed = false;
  int unlock = 0;
  if (ioctl(master, TIOCSPTLCK, &unlock) == 0) {
    const int slave = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
      passed = write(slave, "x", 1) == 1 &&
               wait_ready(master, Readiness::kRead, 0) == 1;
      close(slave);
    }
  }
  close(master);
  return passed;
}

void reduce_timer_slack() {
  // The default 50 us of timer slack would make every wait end that much
  // after its tick boundary.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace console
