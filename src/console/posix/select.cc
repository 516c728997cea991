#include "console/posix/select.h"

#include <poll.h>
#include <sys/select.h>

#include <cerrno>
#include <ctime>

namespace console {

int wait_ready(int fd, Readiness what, std::optional<std::int64_t> timeout_ns,
               const sigset_t* mask) {
  timespec timeout{};
  if (timeout_ns) {
    timeout.tv_sec = static_cast<time_t>(*timeout_ns / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(*timeout_ns % 1'000'000'000);
  }
  if (fd >= FD_SETSIZE) {
    // Beyond what select can hold: poll, where it works, with the signals
    // held as they are (unmasking around it would race with their arrival).
    pollfd watch{
        fd, static_cast<short>(what == Readiness::kRead ? POLLIN : POLLOUT), 0};
    const int ready =
        poll(&watch, 1,
             timeout_ns ? static_cast<int>((*timeout_ns + 999'999) / 1'000'000)
                        : -1);
    return ready > 0 ? 1 : ready;
  }
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  const int ready = pselect(fd + 1, what == Readiness::kRead ? &set : nullptr,
                            what == Readiness::kWrite ? &set : nullptr, nullptr,
                            timeout_ns ? &timeout : nullptr, mask);
  // A descriptor that cannot be watched at all is as good as ready: the
  // read or write that follows finds out.
  if (ready < 0 && errno == EBADF) return 1;
  return ready > 0 ? 1 : ready;
}

}  // namespace console
