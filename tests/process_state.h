// What a process under test is doing, read from /proc, so that a test sends
// a key once the program's wait has begun instead of after a fixed sleep.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace e2e {

// Whether the process called `name` in session `session` is blocked in the
// kernel function `function`. The program's waits block in epoll_wait
// (do_epoll_wait), while its cursor query, its end and its start-up block
// elsewhere; sleep(1) blocks in hrtimer_nanosleep.
bool blocked_in(pid_t session, std::string_view name,
                std::string_view function = "do_epoll_wait");

}  // namespace e2e
