// Readiness of one descriptor, by select: the call that watches a terminal
// on every POSIX system (macOS's poll refuses /dev/tty at once). The select
// waiter sleeps in it, and so does every look outside the waiters (the
// answers to the cursor query, a stalled write at the end, redirected
// input); the epoll and ppoll waiters sleep their own ways.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>

namespace console {

enum class Readiness { kRead, kWrite };

// Waits until `fd` is ready for `what`, has hung up or cannot be watched,
// for up to `timeout_ns` (none: no limit; 0: only looks), with the signal
// mask `mask` (null: this thread's) while it sleeps (a descriptor beyond
// select's reach is polled with this thread's). 1: ready; 0: the time
// is up; -1 with errno set: interrupted (EINTR) or failed. Async-signal-safe.
int wait_ready(int fd, Readiness what, std::optional<std::int64_t> timeout_ns,
               const sigset_t* mask = nullptr);

// Milliseconds, as a wait_ready() timeout; none for a negative count.
constexpr std::optional<std::int64_t> ms_timeout(std::int64_t ms) {
  if (ms < 0) return std::nullopt;
  return ms * 1'000'000;
}

}  // namespace console
