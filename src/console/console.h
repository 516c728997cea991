// What the pause command needs of the screen, the keyboard, the clock and the
// speaker. Abstract so that the command's flow can be driven by a recording
// fake in tests; the real ones are each platform's SystemConsole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace console {

class Console {
 public:
  virtual ~Console() = default;

  // The cursor's row, counted from 1; always a row move_cursor accepts.
  virtual std::int16_t cursor_row() = 0;
  // Fails with "Illegal function call" outside 1..H, 1..W. Writes nothing to
  // standard output.
  virtual void move_cursor(std::int16_t row, std::int16_t column) = 0;
  // Each writing operation returns only when its text is visible.
  virtual void write_text(std::string_view text) = 0;
  virtual void write_line(std::string_view text) = 0;
  // Fills the template's "##" field with `value`; no fit rule, no line end.
  virtual void write_template(std::string_view templ, std::int16_t value) = 0;

  // Ends after `seconds` in clock ticks, or at the first key input that
  // arrives after the call. Leaves that key pending.
  virtual void wait_seconds_or_key(std::int32_t seconds) = 0;
  // The same wait without a time limit.
  virtual void wait_for_key() = 0;
  // Removes one pending key and returns its text (empty when none); never
  // waits at a terminal. At a terminal a take also marks the queue to be
  // emptied at the end: whatever is still pending when the program ends is
  // dropped with it. Redirected input gives one byte a take, and its end
  // ends the program.
  virtual std::string take_key() = 0;
  // Whether take_key() marks the queue to be emptied at the end, so that a
  // caller emptying it may stop at the first empty take: later takes would
  // only drop what the end drops anyway.
  virtual bool drops_rest_at_end() const { return false; }

  // Returns at once; the tone sounds in the background.
  virtual void play_tone(std::int16_t frequency_hz, float duration_ticks) = 0;
  // Silences a tone still sounding, at once.
  virtual void stop_tone() = 0;
};

}  // namespace console
