// The Console on Windows: the screen model over the console's screen buffer
// or standard output, the waits on the tick grid, keys from the console's
// input records or redirected standard input, and the tone through waveOut.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "console/system_console.h"
#include "console/tone.h"

namespace console {

class Keyboard;
class Waiter;

class WindowsConsole final : public SystemConsole {
 public:
  // Whether standard input and standard output are the console, decided
  // once at start: GetConsoleMode answers for a console handle only, so a
  // file, a pipe and the null device (a character device too) are not.
  struct Streams {
    bool input_is_console = false;
    bool output_is_console = false;
  };
  static Streams find_streams();

  // Takes over the console as found.
  explicit WindowsConsole(Streams streams);
  ~WindowsConsole() override;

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

  // Standard output as a byte stream, for what the frame writes first.
  ByteSink& standard_output() { return *standard_output_; }
  void write_report(std::string_view text) override;
  bool report_asks_for_key() const override;
  void take_any_key() override;
  void give_back() override;
  bool tone_busy() const override { return !tone_->idle(); }

 private:
  Streams streams_;
  std::unique_ptr<ByteSink> standard_output_;
  std::unique_ptr<Keyboard> keyboard_;  // null: no console at all
  std::unique_ptr<ScreenRenderer> renderer_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<Waiter> waiter_;
  std::unique_ptr<TonePlayer> tone_;
};

// The tone's device on Windows: waveOut's default device, opened on the
// tone's thread; silence when none opens.
TonePlayer::SourceOpener wave_out_opener();

}  // namespace console
