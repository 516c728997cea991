// What macOS adds to the POSIX layer.
#include "console/posix/system.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread/qos.h>
#include <sys/stat.h>
#include <unistd.h>

namespace console {

// The kernel drops a key typed into a queue of 1024 bytes (with a bell).
const int kInputQueueBytes = 1024;

int open_private_output(int fd) {
  // Only a terminal can be opened anew, by its name: /dev/fd/N shares the
  // caller's description here, whose flags are the caller's too.
  char name[PATH_MAX];
  if (isatty(fd) != 1 || ttyname_r(fd, name, sizeof name) != 0) return -1;
  struct stat found {};
  if (fstat(fd, &found) != 0) return -1;
  const int copy = open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (copy < 0) return -1;
  struct stat opened {};
  if (fstat(copy, &opened) != 0 || opened.st_rdev != found.st_rdev) {
    close(copy);
    return -1;
  }
  return copy;
}

bool may_push_input(int fd, bool controlling) {
  // The kernel reads the byte before it checks: no probe without pushing.
  // It lets the superuser push anywhere, and anyone else into the
  // controlling terminal through a descriptor open for reading.
  if (geteuid() == 0) return true;
  const int flags = fcntl(fd, F_GETFL);
  return controlling && flags >= 0 && (flags & O_ACCMODE) != O_WRONLY;
}

void reduce_timer_slack() {
  // The system lets the timers of lower classes of service fire late to
  // save power; a user's interactive work gets the least of that leeway.
  pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0);
}

// macOS's poll cannot watch a terminal and it has no kqueue way here:
// select is its only way.
std::unique_ptr<WaitMechanism> make_system_mechanism() { return nullptr; }
std::unique_ptr<WaitMechanism> make_fallback_mechanism() {
  return make_select_mechanism();
}

bool wait_until_passed_on(int) {
  // A pseudo-terminal's other side reads the very queue that TIOCOUTQ
  // reports: once it is empty, nothing is left to drop.
  return true;
}

}  // namespace console
