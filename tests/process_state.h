// What a process under test is doing, read from /proc, so that a test sends
// a key once the program's wait has begun instead of after a fixed sleep.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace e2e {

// Stands for the program's waits: epoll_wait (do_epoll_wait) with the
// usual waiter, or a ppoll or pselect that lets the termination signals
// through with the others. Its cursor query, its end and its start-up block
// elsewhere, or poll with those signals blocked.
inline constexpr std::string_view kInAWait = "";

// Whether the process called `name` in session `session` is blocked in the
// kernel function `function` (sleep(1) blocks in hrtimer_nanosleep), or in
// one of the program's waits.
bool blocked_in(pid_t session, std::string_view name,
                std::string_view function = kInAWait);
// Whether the tests run under an emulator: qemu-user, for a cross build.
inline constexpr bool kUnderEmulator = PAUSE_EMULATOR[0] != '\0';
// What qemu-user cannot give, for the tests that need it. It never writes
// TIOCGSID's answer back, so the program's tcgetsid() fails and it takes
// its terminal for another session's: it hands no key back, asks no second
// cursor query over pending keys, and does not know /dev/tty for the same
// terminal.
inline constexpr const char* kQemuNoTiocgsid =
    "qemu-user never writes TIOCGSID's answer back: tcgetsid() fails";
// It moves the guest's real-time signals onto other host signals, so that
// the shell names another, and has none left for SIGRTMAX.
inline constexpr const char* kQemuRealTimeSignals =
    "qemu-user moves real-time signals onto other host signals";
// Its own memory counts in the process's peak: about 17 MiB for a run that
// ends at once, where the program alone takes under 2.
inline constexpr const char* kQemuOwnMemory =
    "qemu-user's own memory counts in the process's peak";
// A stack limit binds the emulator's own stack, not the program's: under
// 16 KiB qemu-user dies before the program starts.
inline constexpr const char* kQemuOwnStack =
    "qemu-user's own stack is the one a stack limit binds";

// Whether process `pid` runs the built program: the binary itself, or the
// emulator that the tests run under with the binary among its arguments.
bool runs_the_program(pid_t pid);
// Whether process `pid` is blocked in one of the program's waits.
bool in_a_wait(pid_t pid);
// Whether process `pid` has not ended and holds `signal_number` back: sent
// to it, pending, and blocked.
bool holds_back(pid_t pid, int signal_number);

}  // namespace e2e
