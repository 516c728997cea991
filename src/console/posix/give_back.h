// What the run changes on the terminal and the devices, each recorded with
// its undo at the moment the change is made, and the one routine that undoes
// them all. The records are lock-free atomics and fixed buffers, so the
// routine may run in a signal handler on any thread: at every end (normal,
// failure report, termination or crash signal). When the program is
// stopped the records are handed back and, at the continue, taken again
// (job_control.h).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string_view>

#include "console/posix/program_console.h"

namespace console {

// The run's modes made from `found`: keys one by one, unseen, with no key
// that signals, quotes or stops output. Async-signal-safe.
termios run_modes(const termios& found);
// The terminal's modes on `fd` are about to become run_modes(found);
// `found` is what puts them back. With `in_effect` false they are not set
// yet (a background start): coming to the foreground sets them, made from
// the modes found then.
void record_modes(int fd, const termios& found, bool in_effect);
// Whether the run's modes are on the terminal now.
bool modes_in_effect();
// Puts the terminal's modes back and forgets them, the terminal's own part
// of give_back_everything(); the same rules, async-signal-safe. Wherever
// modes are put back (here, for a stop, from the background) a key left
// pending is never echoed and never acts as a signal, stop or flow-control
// key: see put_back_modes() in give_back.cc.
void give_back_modes();

// The byte-writing undos: the bytes `undo` written to `fd` put back a change
// about to be made; `redo` makes it again after a stop (empty: not again).
// For changes made on the thread that gives back (the cursor; the line,
// whose undo takes the cursor from inside the countdown's or the prompt's
// text to the start of the line below, so that what the shell writes after
// a stop or a death by signal starts on a line of its own).
enum class WriteUndo { kCursor, kLine, kSpeaker, kCount };
void record_write_undo(WriteUndo slot, int fd, std::string_view undo,
                       std::string_view redo = {});
// The change was put back by its owner; nothing left to undo.
void forget_write_undo(WriteUndo slot);

// The same for a change made on another thread (the speaker, on the tone's),
// through one latch with the give-back (changes_may_begin()): false once
// the give-back has begun, or while the terminal is handed back for a stop,
// and then nothing may be changed. After true the change is made and
// end_change() called; a give-back meanwhile waits for that, then undoes it.
bool begin_change(WriteUndo slot, int fd, std::string_view undo);
// The same for a change that a call puts back rather than bytes (the
// console's tone, switched off by an ioctl): `undo(fd)` must be
// async-signal-safe.
using UndoCall = void (*)(int fd);
bool begin_change(WriteUndo slot, int fd, UndoCall undo);
void end_change(WriteUndo slot);

// The records' part of a stop and a continue, for job_control.cc, which
// holds the latch meanwhile. Async-signal-safe. The byte-writing changes
// undone, newest kind first, those with a redo kept; and made again.
void undo_writes_for_stop();
void redo_writes();
// The run's modes put back where they are in effect, the record kept and
// marked handed back.
void hand_back_modes();
// Whether the modes record is marked handed back (or was recorded not in
// effect).
bool modes_handed_back();
// The modes set again after a continue, in the foreground, made afresh
// from those the terminal has then where they differ from the run's.
enum class ModesAgain { kNone, kInBackground, kTaken };
ModesAgain take_modes_again();

// The terminal calls that the modes' records make, in one table so that a
// test can record them in place of a terminal. Each is async-signal-safe.
struct TerminalCalls {
  int (*get_modes)(int fd, termios* modes);        // tcgetattr
  int (*set_modes)(int fd, const termios* modes);  // tcsetattr, TCSANOW
  int (*queued_input)(int fd, int* bytes);         // FIONREAD
  pid_t (*foreground)(int fd);                     // tcgetpgrp
};
// For tests: the calls to make from now on; null puts the system's back.
void use_terminal_calls(const TerminalCalls* calls);

}  // namespace console
