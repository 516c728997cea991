// What the frame's start-up and end take from the POSIX console, declared
// without the system's headers, which stay inside the console.
#pragma once

#include <memory>
#include <string_view>

#include "console/system_console.h"

namespace console {

// Whether standard input and standard output are the terminal, decided
// once at start.
struct Streams {
  bool input_is_terminal = false;
  bool output_is_terminal = false;
};

// Writes `first_output` (the "NO87" echo), then takes over the screen as
// found. Throws ending::Terminated when a termination signal arrives
// meanwhile.
std::unique_ptr<SystemConsole> open_console(Streams streams,
                                            std::string_view first_output);

// The signals (console/posix/signals.cc). Blocks the termination signals.
// Call first thing in main, before any thread starts: the calling thread
// takes every signal from outside, also one that lands on another thread.
void block_termination_signals();
// Ignores SIGPIPE, so that a closed pipe only loses output.
void ignore_closed_pipes();
// Lets the termination signals through with their default actions, once
// nothing is left to give back: one pending now, or arriving from now on
// until the exit, ends the process by that signal.
void let_termination_signals_through();
// Makes the fatal signals that a fault or abort() raises (they cannot wait
// for a wait) give back everything and then kill as they would have.
// Signals ignored at start stay ignored.
void handle_crashes();
// Ends the process by `signal_number`'s default action, as the shell expects
// of a program that a signal ended; by exit status 128 + the number where
// that action does not end it.
[[noreturn]] void die_of(int signal_number);

// Undoes every change still in effect and forgets it: shows the cursor,
// puts the modes back (only from the terminal's foreground: from the
// background that would stop the process again, and the shell has put its
// own modes back), silences the speaker. Idempotent, async-signal-safe.
void give_back_everything();
// Installs the stop and continue handling: SIGTSTP, SIGTTIN and SIGTTOU give
// the terminal back and then stop; SIGCONT, in the terminal's foreground,
// reads the modes afresh and takes the terminal over again. Signals that
// were ignored at start stay ignored.
void handle_stop_and_continue();

}  // namespace console
