// The decisions inside a wait, apart from the system's calls: when to wake
// (the wait's deadline on the tick grid, the end of a hold, a look at the
// next tick), and what each wake-up means (a key, the deadline, a signal, a
// continue, a hung-up keyboard). Each system's waiter (epoll, ppoll, select,
// WaitForMultipleObjects) turns its kernel events into the calls of
// WaitWorld; the tests hand it a fake clock.
#pragma once

#include <cstdint>
#include <optional>

namespace console {

// What ended one sleep of a wait.
struct Wake {
  enum Kind {
    kDeadline,      // the time asked for has come
    kKeyboard,      // the keyboard may have new input
    kKeyboardGone,  // the keyboard hung up
    kReady,         // the descriptor waited for is ready
    kSignal,        // a termination signal, taken
    // Nothing to tell: a signal handler ran (a stop and continue), or the
    // sleep ended short of its time. The wait looks again.
    kNothing,
    kFailed,  // this way of sleeping cannot go on
  } kind;
  int signal_number = 0;
};

// Watches a keyboard for input that arrives after a wait began.
class KeyWatch {
 public:
  virtual ~KeyWatch() = default;
  // The file descriptor that becomes readable on new input; -1 where the
  // system's waiter watches something else (the Windows console's input
  // handle).
  virtual int fd() const = 0;
  // Called when the wait begins.
  virtual void arm() = 0;
  // Called when fd() reported readiness: whether new key input has arrived
  // since arm(). Must not consume it.
  virtual bool new_input() = 0;
  // Milliseconds until input held back (as the possible start of a
  // terminal's answer) counts as keys, when new_input() is asked again; -1
  // when nothing is held.
  virtual int hold_ms() { return -1; }
  // Moves the input pending now, which was seen already, out of the way of
  // a sleep that would report it again and again, to be served first and
  // handed back at the end as if it had stayed pending; false where that
  // cannot be (nothing is moved then).
  virtual bool set_aside() { return false; }
};

// What a wait sees of the system.
class WaitWorld {
 public:
  virtual ~WaitWorld() = default;
  // The monotonic clock, in nanoseconds.
  virtual std::int64_t now_ns() = 0;
  // Sleeps until `until_ns` (none: no limit), new input on the keyboard or
  // a termination signal. `keyboard_quiet`: the input pending now was seen
  // already; a sleep that would report it at once leaves the keyboard out.
  virtual Wake sleep(std::optional<std::int64_t> until_ns,
                     bool keyboard_quiet) = 0;
  // Whether sleep() reports input that is pending, not only input that
  // arrives (poll and select, unlike an edge-triggered epoll).
  virtual bool level_triggered() const = 0;
  // The wait is over: drops what sleep() armed for its time.
  virtual void end_sleeps() = 0;
  // sleep() failed: from now on sleep another way.
  virtual void fall_back() = 0;
  // The keyboard hung up: from now on there is none.
  virtual void lose_keyboard() = 0;
  // The terminal is handed back (stopped, or in the background): its input
  // is the shell's meanwhile.
  virtual bool suspended() = 0;
  // Whether the program was continued since the last call.
  virtual bool take_continued() = 0;
  // Takes the terminal over if the program has come to the foreground
  // meanwhile; whether it is the program's now.
  virtual bool take_over_in_foreground() = 0;
  // The terminal has become the program's again in this wait (continued,
  // or brought to the foreground), before the keyboard is watched afresh.
  virtual void taken_again() {}
};

// One wait of `ticks` clock ticks (none: no time limit), ended early by new
// key input on `keyboard` (null: none). Without a keyboard an untimed wait
// returns at once: nothing could end it. A stop and continue keeps the
// deadline. Wakes once for each tick it must look at and once for each
// arrival of input, no more. Returns the termination signal that ended it,
// or 0.
int run_wait(std::optional<std::uint32_t> ticks, WaitWorld& world,
             KeyWatch* keyboard);

}  // namespace console
