// The Console on a POSIX system: the screen model over the terminal or
// standard output, the waits on the tick grid, keys from the keyboard or
// redirected standard input, and the tone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/screen.h"
#include "console/terminal_posix.h"
#include "console/tone.h"
#include "console/wait_posix.h"

namespace console {

// Writes each operation's bytes with one write(2), retried on EINTR. On a
// terminal a short write is completed; elsewhere a failed or partial write
// loses that output and the program goes on.
class FdSink final : public ByteSink {
 public:
  FdSink(int fd, bool complete_short_writes)
      : fd_(fd), complete_short_writes_(complete_short_writes) {}
  void write(std::string_view bytes) override;

 private:
  int fd_;
  bool complete_short_writes_;
};

class PosixConsole final : public Console {
 public:
  // Whether standard input and standard output are the terminal, decided
  // once at start.
  struct Streams {
    bool input_is_terminal = false;
    bool output_is_terminal = false;
  };

  // Takes over the screen as found.
  explicit PosixConsole(Streams streams);
  ~PosixConsole() override;

  std::int16_t cursor_row() override;
  void move_cursor(std::int16_t row, std::int16_t column) override;
  void write_text(std::string_view text) override;
  void write_line(std::string_view text) override;
  void write_template(std::string_view templ, std::int16_t value) override;
  void wait_seconds_or_key(std::int32_t seconds) override;
  void wait_for_key() override;
  std::string take_key() override;
  void play_tone(std::int16_t frequency_hz, float duration_ticks) override;
  void stop_tone() override;

  // The failure report, at the current output position.
  void write_report(std::string_view text);
  // Whether the failure report asks for a key before the end.
  bool report_asks_for_key() const;
  // Asks for a key and takes it, not shown.
  void ask_for_key(std::string_view prompt);
  // Gives back what the run took over. Idempotent.
  void give_back();
  // Whether the tone's thread is still inside its sound device.
  bool tone_busy() const { return !tone_->idle(); }

 private:
  // After the window has changed size, finds the screen's lines again
  // before the next write.
  void follow_resize();

  Streams streams_;
  FdSink standard_output_;
  std::unique_ptr<Terminal> terminal_;  // null: no keyboard at all
  bool escapes_ = false;                // the screen takes escape sequences
  std::unique_ptr<ScreenRenderer> renderer_;
  std::unique_ptr<Screen> screen_;
  Waiter waiter_;
  std::unique_ptr<TonePlayer> tone_;
};

}  // namespace console
