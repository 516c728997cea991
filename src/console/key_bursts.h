// Telling key presses apart in a terminal's input. A key sends its bytes in
// one write; a paste comes in one write too, or, from some emulators, in
// many writes a moment apart (xterm: 128 bytes every 0.4 ms; pterm: 43 bytes
// every 1.2 ms; rxvt-unicode: 255 bytes at a time; Eterm: a write a line).
// Input that comes within kBurstMs of the input before it is part of the
// same press: a paste is one key press however it is written.
#pragma once

#include <cstdint>
#include <optional>

namespace console {

class KeyBursts {
 public:
  // Far longer than the gaps inside a paste, even where a busy machine holds
  // the emulator or this program back a few milliseconds; shorter than the
  // repeat of a held key at the quickest rate desktops offer (30 ms), and
  // than two keys typed one after the other.
  static constexpr std::int64_t kBurstMs = 20;
  // After a countdown the pending input is dropped until it has rested this
  // long: the rest of a paste still being written must not reach the
  // shell, which would run it. Five burst gaps, as the end of a countdown
  // is the last chance; it costs time only where input came just before.
  static constexpr std::int64_t kQuietMs = 100;

  // A look at the input at `now_ms` (any monotonic clock, in ms);
  // `arrived`: input came since the last look. Whether that input begins a
  // new key press: not when it may have come within kBurstMs of the input
  // before it.
  bool look(bool arrived, std::int64_t now_ms);
  // A look as a wait begins: input that came since the last look carries on
  // a burst that may still be going on, but begins none (it was pending
  // before the wait, and may be from before the program).
  void look_at_start(bool arrived, std::int64_t now_ms);
  // When a look must be taken to tell whether input that comes later
  // belongs to the burst; none while no burst goes on.
  std::optional<std::int64_t> look_by() const;
  // When input was last seen to come; none before any.
  std::optional<std::int64_t> last_input() const { return last_input_; }

 private:
  bool in_burst() const;

  std::optional<std::int64_t> last_input_;
  std::int64_t last_look_ = 0;
};

}  // namespace console
