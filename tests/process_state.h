// What a process under test is doing, read from /proc, so that a test sends
// a key once the program's wait has begun instead of after a fixed sleep.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace e2e {

// Whether the process called `name` in session `session` is blocked inside
// a wait: the program's waits block in epoll_wait, while its cursor query,
// its end and its start-up block elsewhere.
bool in_a_wait(pid_t session, std::string_view name);

}  // namespace e2e
