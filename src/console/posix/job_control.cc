#include "console/posix/job_control.h"

#include <atomic>

#include "console/posix/give_back.h"

namespace console {

namespace {

enum Latch : int { kOpen, kHeld, kClosed };
std::atomic<int> g_latch{kOpen};

std::atomic<bool> g_continued{false};
std::atomic<bool> g_line_left{false};

}  // namespace

bool terminal_suspended() { return modes_handed_back(); }

void suspend_terminal() {
  // Other threads make no change from now on; the give-back then waits for
  // one under way, and undoes it.
  int open = kOpen;
  g_latch.compare_exchange_strong(open, kHeld);
  undo_writes_for_stop();
  hand_back_modes();
}

void resume_terminal() {
  if (take_modes_again() == ModesAgain::kInBackground) {
    // Continued in the background: the shell owns the terminal.
    suspend_terminal();
    return;
  }
  int held = kHeld;
  g_latch.compare_exchange_strong(held, kOpen);
  redo_writes();
}

void after_stop(bool continued) {
  // Stopped and continued (the continue waits, blocked, for the stop's
  // handler to end): the shell may have written below the line meanwhile,
  // so the cursor is left where it stands, and the line is looked for.
  if (continued) leave_line();
  // An orphaned process group is not stopped at all: go on at once. After
  // a real stop the continue handler looks again, where it stands then.
  resume_terminal();
}

void after_continue() {
  // Also after a SIGSTOP, which no handler sees: the shell has the cursor.
  leave_line();
  resume_terminal();
  g_continued.store(true);
  // While stopped the shell may have written and scrolled: the screen's
  // lines are found again before the next write.
  look_for_the_line_again();
}

bool take_continued() { return g_continued.exchange(false); }

void leave_line() {
  forget_write_undo(WriteUndo::kLine);
  g_line_left.store(true);
}

bool take_line_left() { return g_line_left.exchange(false); }

bool changes_may_begin() { return g_latch.load() == kOpen; }

void close_changes() { g_latch.store(kClosed); }

void ForegroundSink::write(std::string_view bytes) {
  if (terminal_suspended()) {
    dropped_ = true;
  } else {
    sink_.write(bytes);
  }
}

void ShownText::remember(Screen& screen, std::string_view text,
                         std::optional<std::int16_t> value) {
  shown_ = Shown{.row = screen.cursor_row(),
                 .column = screen.cursor().column,
                 .text = std::string(text),
                 .value = value};
}

void ShownText::draw_again(Screen& screen, ForegroundSink& dropped) {
  if (!dropped.take_dropped() || !shown_) return;
  screen.move_cursor(shown_->row, shown_->column);
  if (shown_->value) {
    screen.write_template(shown_->text, *shown_->value);
  } else {
    screen.write_text(shown_->text);
  }
}

}  // namespace console
