// The program's signals, all in signals.cc: which ones end it, crash it or
// stop it on this system, the masks that hold them, and their handlers. A
// termination signal (SIGTERM) is blocked from the start and taken by a
// wait, which throws ending::Terminated; the frame then gives everything
// back and dies of it (die_of). A crash gives back from its handler; a stop
// gives the terminal back from its handler and a continue takes it again.
// The frame's part of this is declared in program_console.h.
#pragma once

#include <csignal>

#include "console/posix/program_console.h"

namespace console {

// The signals whose default action ends the process and that arrive from
// outside: they end the program through its normal give-back. Those
// ignored at start (as under nohup) stay ignored and are not in the set.
// They are blocked for the whole run (threads inherit the mask), the
// ignored ones too, and taken by the waits.
sigset_t termination_signals();
// Whether a signal taken from the blocked ones is a termination signal;
// one that is not (it was ignored at start) is dropped.
bool is_termination_signal(int signal_number);

// The signals a signalfd wait takes: every blocked ending signal, to be
// told apart by is_termination_signal(), and the window change, which it
// notes (note_window_change) and sleeps on.
sigset_t wait_signals();

// For waits that sleep in a call which takes a signal mask (ppoll,
// pselect): installs, once, a handler on each termination signal that only
// notes it; the signals stay blocked outside those calls.
void catch_termination_signals();
// The mask to sleep with: this thread's mask of now, termination signals
// let through. (Of now, not of the set-up: a signal blocked since then to be
// taken later, the window change, must not be let through and lost.)
sigset_t sleeping_mask();
// The termination signal a handler noted while such a call slept, taken;
// 0 for none.
int take_caught_signal();

// Takes the terminal over when the program has come to the foreground
// without being continued (a shell's fg of a job that runs in the
// background sends no SIGCONT); whether the run's modes are now in effect.
bool take_over_in_foreground();

// Holds the window-change signal for window_changed(); call before any
// thread starts, so that no thread takes it.
void watch_window_changes();
// A wait took the window change from its signals.
void note_window_change();
// Whether the waits take every window change (after a wait of a way that
// does): one that comes between two waits is noted by the next, and
// window_changed() costs no system call. Waits whose sleeping mask would
// lose it to a ready descriptor leave it pending, for window_changed().
void waits_take_window_changes(bool taken);
// Whether the window has changed size since the last call.
bool window_changed();

}  // namespace console
