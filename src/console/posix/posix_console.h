// The Console on a POSIX system: the screen model over the terminal or
// standard output, the waits on the tick grid, keys from the keyboard or
// redirected standard input, and the tone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/posix/job_control.h"
#include "console/posix/program_console.h"
#include "console/posix/terminal.h"
#include "console/posix/wait.h"
#include "console/screen.h"
#include "console/tone.h"

namespace console {

// Writes each operation's bytes with one write(2), completed after a short
// write and retried on EINTR. A descriptor that cannot take them yet (a
// terminal that does not read, a full pipe, a non-blocking descriptor) is
// waited for beside the termination signals, so that one still ends the
// program; only a write the system refuses loses that output, and the
// program goes on.
class FdSink final : public ByteSink {
 public:
  // `waiter` is the run's; it must outlive the sink.
  FdSink(int fd, Waiter& waiter);
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  void write(std::string_view bytes) override;
  // The descriptor the bytes go through.
  int fd() const { return own_fd_ >= 0 ? own_fd_ : fd_; }

 private:
  int fd_;
  // A non-blocking description of the same terminal or pipe, the program's
  // own, so that no write ever blocks where a signal cannot reach it; -1
  // where none can be had.
  int own_fd_ = -1;
  bool may_block_ = false;  // writes to fd_ can block
  Waiter& waiter_;
};

class CursorUndoRenderer;

class PosixConsole final : public SystemConsole {
 public:
  // Writes `first_output` (the "NO87" echo), then takes over the screen as
  // found.
  PosixConsole(Streams streams, std::string_view first_output);
  ~PosixConsole() override;

  std::int16_t cursor_row() override;
  void move_cursor(std::int16_t row, std::int16_t column) override;
  void write_text(std::string_view text) override;
  void write_line(std::string_view text) override;
  void write_template(std::string_view templ, std::int16_t value) override;
  void wait_seconds_or_key(std::int32_t seconds) override;
  void wait_for_key() override;
  std::string take_key() override;
  // At the terminal; redirected input is read byte by byte.
  bool drops_rest_at_end() const override { return streams_.input_is_terminal; }
  void play_tone(std::int16_t frequency_hz, float duration_ticks) override;
  void stop_tone() override;

  void write_report(std::string_view text) override;
  bool report_asks_for_key() const override;
  void take_any_key() override;
  // The keys typed ahead, then the one give-back of every change.
  void give_back() override;
  bool tone_busy() const override { return !tone_->idle(); }

 private:
  // After the window has changed size, finds the screen's lines again
  // before the next write.
  void follow_resize();
  // Once the terminal is the program's again: the line found, and the text
  // that the background kept from view drawn there.
  void draw_again();

  Streams streams_;
  // Opened before any descriptor of the waiter's or the output's own, so
  // that under a tight descriptor limit it is they that go without (the
  // waits then take the way that needs none of their own).
  std::unique_ptr<Terminal> terminal_;  // null: no keyboard at all
  Waiter waiter_;
  FdSink standard_output_;
  // The screen's way out where it is the keyboard's terminal: nothing while
  // the program is in the background.
  std::unique_ptr<ForegroundSink> foreground_output_;
  ShownText shown_;
  std::unique_ptr<ScreenRenderer> renderer_;
  std::unique_ptr<CursorUndoRenderer> undoing_renderer_;
  bool escapes_ = false;  // the screen takes escape sequences
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<TonePlayer> tone_;
};

}  // namespace console
