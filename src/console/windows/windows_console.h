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
#include "console/windows/program_console.h"

namespace console {

class Keyboard;
class Waiter;

class WindowsConsole final : public SystemConsole {
 public:
  // Writes `first_output` (the "NO87" echo), then takes over the console as
  // found.
  WindowsConsole(Streams streams, std::string_view first_output);
  ~WindowsConsole() override;

  std::int16_t cursor_row() override;
  void move_cursor(std::int16_t row, std::int16_t column) override;
  void write_text(std::string_view text) override;
  void write_line(std::string_view text) override;
  void write_template(std::string_view templ, std::int16_t value) override;
  void wait_seconds_or_key(std::int32_t seconds) override;
  void wait_for_key() override;
  std::string take_key() override;
  // At the console; redirected input is read byte by byte.
  bool drops_rest_at_end() const override { return streams_.input_is_console; }
  void play_tone(std::int16_t frequency_hz, float duration_ticks) override;
  void stop_tone() override;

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
