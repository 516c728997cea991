// What each POSIX system adds to the POSIX layer, defined in the system's
// own folder (console/linux/system.cc, console/macos/system.cc).
#pragma once

#include <memory>

#include "console/posix/wait.h"

namespace console {

// The bytes a terminal's input queue holds. A key typed into a full queue
// waits outside it, where nothing can see it arrive.
extern const int kInputQueueBytes;

// A description of `fd`'s terminal or pipe of the program's own, made
// non-blocking without touching the caller's; -1 where there is none.
int open_private_output(int fd);

// Whether keys may be handed back to `fd`'s input (TIOCSTI) by this
// process, asked without handing anything back. `controlling`: `fd` is the
// process's controlling terminal.
bool may_push_input(int fd, bool controlling);

// Waits, briefly, until the output written to the terminal `fd` has been
// passed on to its other side, where the kernel does that some time after
// the write returns and reports nothing queued meanwhile (a Linux
// pseudo-terminal); false where it could not tell, and then the caller
// gives it time. Async-signal-safe.
bool wait_until_passed_on(int fd);

// Makes this thread's timed sleeps end as close to their deadline as the
// system allows.
void reduce_timer_slack();

// The system's own way of waiting, null where it has none or it cannot be
// set up (Linux: epoll), and the way that always works there (Linux: ppoll).
std::unique_ptr<WaitMechanism> make_system_mechanism();
std::unique_ptr<WaitMechanism> make_fallback_mechanism();

}  // namespace console
