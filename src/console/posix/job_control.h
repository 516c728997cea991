// Job control in one place: the terminal handed back for a stop (or never
// taken, in the background) and taken again after a continue or in the
// foreground, the latch that keeps other threads' changes off it meanwhile,
// the request that has the screen find its line again afterwards, and what
// is drawn there again. The stop and continue handlers (signals.cc) call in
// here; the records that are handed back and taken again are the
// give-back's (give_back.cc). Every function here is async-signal-safe; the
// screen's classes at the end are the main thread's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/screen.h"

namespace console {

// Whether the terminal has been handed back for a stop (or was never taken,
// in the background): its input is not the program's keys meanwhile, and
// its screen not the program's to write on.
bool terminal_suspended();

// For the stop and continue handlers, which never run beside each other:
// gives the terminal back for a stop, keeping the records; and takes it
// over again after a continue, in the foreground only (from the background
// it stays handed back). A wait that finds the program in the foreground
// without a continue takes it over through take_over_in_foreground()
// (signals.h), which holds the handlers off first.
void suspend_terminal();
void resume_terminal();

// The stop handler's end, once its own stop is over: `continued`, whether a
// continue is pending (it was stopped and continued, rather than not
// stopped at all, as in an orphaned process group).
void after_stop(bool continued);
// The continue handler's work: the terminal taken again, and the line
// looked for before the next write.
void after_continue();
// Whether the program was continued since the last call: the waits then
// start watching the keyboard afresh.
bool take_continued();

// A stop that stopped: the line's undo is not redone at the continue (the
// shell may have written below the line meanwhile), and the cursor is left
// where the stop took it.
void leave_line();
// Whether leave_line() was called since the last call.
bool take_line_left();

// Makes the screen find its line again before its next write, as after a
// resize: the window-change signal sent to the program itself, held
// pending (every thread blocks it) until the terminal is the program's.
// Defined beside the window change's other calls, in signals.cc.
void look_for_the_line_again();

// The latch through which other threads begin their changes
// (begin_change() in give_back.h): open, held while the terminal is handed
// back for a stop, closed for good once the give-back has begun.
bool changes_may_begin();
void close_changes();

// The screen's bytes, dropped while the terminal is handed back (started
// there, or sent on there after a stop): they would move the shell's cursor
// from under its user, every second. The line is found again once the
// terminal is the program's.
class ForegroundSink final : public ByteSink {
 public:
  explicit ForegroundSink(ByteSink& sink) : sink_(sink) {}
  void write(std::string_view bytes) override;
  // Whether bytes were dropped since the last call.
  bool take_dropped() { return std::exchange(dropped_, false); }

 private:
  ByteSink& sink_;
  bool dropped_ = false;
};

// The last text written on the line while it is on view (a text, or a
// template with its value), to draw again where the background dropped it.
class ShownText {
 public:
  // `screen` is about to write it.
  void remember(Screen& screen, std::string_view text,
                std::optional<std::int16_t> value);
  // A line end: the text is left behind.
  void forget() { shown_.reset(); }
  // Where `dropped` dropped bytes since the last look, the same write
  // again, where the line is now: the screen ends as the dropped write left
  // it.
  void draw_again(Screen& screen, ForegroundSink& dropped);

 private:
  struct Shown {
    std::int16_t row;
    std::int16_t column;
    std::string text;
    std::optional<std::int16_t> value;
  };
  std::optional<Shown> shown_;
};

}  // namespace console
