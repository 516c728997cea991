// Tone arithmetic: what a play_tone call asks for, how long a tone lasts, the
// order in which tones follow each other, and the numbers each tone device
// takes. Plain code: the tone's thread and the devices only carry it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace console {

// A tone step is 2048 cycles of the 1,193,182 Hz timer input: 1/32 tick.
inline constexpr std::int64_t kToneTimerHz = 1193182;
inline constexpr std::int64_t kCyclesPerToneStep = 2048;
// The pitch divisors come from 1193180, not from the timer's own rate.
inline constexpr std::int64_t kDivisorDividend = 1193180;
// Frequency 0 asks for this divisor: a 66 kHz wave that nobody hears, so the
// devices treat it as a silence of the tone's length.
inline constexpr std::uint16_t kSilenceDivisor = 18;

// What one play_tone call asks the tone's thread to do.
struct ToneRequest {
  enum class Kind {
    kStop,     // silence a sounding tone and drop the waiting ones
    kNothing,  // too short to sound: no effect at all
    kTone,     // queue the tone below
  };
  Kind kind = Kind::kNothing;
  std::uint16_t divisor = 0;  // timer cycles per period of the square wave
  std::uint16_t steps = 0;    // length in tone steps
};

// The request for play_tone(frequency_hz, duration_ticks). Bad arguments end
// the program through ending::raise_failure with "Illegal function call" or
// "Overflow". The duration is judged first, so a duration that yields no
// tone never fails, whatever the frequency.
ToneRequest plan_tone(std::int16_t frequency_hz, float duration_ticks);

// The length of `steps` tone steps, to the nearest nanosecond.
constexpr std::int64_t tone_length_ns(std::int64_t steps) {
  return (steps * kCyclesPerToneStep * 1'000'000'000 + kToneTimerHz / 2) /
         kToneTimerHz;
}

// Whole tone steps still to go when `remaining_ns` are left, counting a step
// begun as a step.
constexpr std::int64_t tone_steps_left(std::int64_t remaining_ns) {
  if (remaining_ns <= 0) return 0;
  const std::int64_t per_step = kCyclesPerToneStep * 1'000'000'000;
  return (remaining_ns * kToneTimerHz + per_step - 1) / per_step;
}

// The pitch of a divisor, in Hz.
constexpr double tone_pitch_hz(std::uint16_t divisor) {
  return static_cast<double>(kToneTimerHz) / divisor;
}

// The whole-Hz value for the input layer's SND_TONE event. Its driver takes
// 1193182 / Hz as the divisor, so pick the Hz whose divisor comes nearest to
// `divisor`: exact for every divisor up to 1110 and for many above, 1988
// (the 600 Hz tone) among them.
constexpr std::int32_t speaker_hz(std::uint16_t divisor) {
  const std::int64_t low = kToneTimerHz / divisor;  // its divisor is >= ours
  const std::int64_t high = low + 1;                // its divisor is <= ours
  const std::int64_t above = kToneTimerHz / low - divisor;
  const std::int64_t below = divisor - kToneTimerHz / high;
  return static_cast<std::int32_t>(below < above ? high : low);
}

// The longest tone the virtual console times by itself, in ms (16 bits).
inline constexpr std::int64_t kConsoleMaxMs = 65535;

// The KDMKTONE argument: the length in ms in the high word (rounded up, so
// the console's own timer never ends the tone before the program does), the
// divisor in the low word. A length of 0 ms would silence instead.
constexpr std::uint32_t console_tone_argument(std::uint16_t divisor,
                                              std::int64_t length_ns) {
  std::int64_t ms = (length_ns + 999'999) / 1'000'000;
  if (ms < 1) ms = 1;
  if (ms > kConsoleMaxMs) ms = kConsoleMaxMs;
  return (static_cast<std::uint32_t>(ms) << 16) | divisor;
}

// The tones that wait to sound and the one that sounds, against a clock the
// caller reads (nanoseconds on any steady clock). A tone that follows another
// starts exactly at the other's end.
class ToneQueue {
 public:
  struct Tone {
    std::uint16_t divisor = 0;
    std::uint16_t steps = 0;
    friend bool operator==(const Tone&, const Tone&) = default;
  };

  // The order rule: a new tone may join once at most one tone waits and the
  // sounding tone, if any, has at most one step left. Until then the caller
  // waits.
  bool may_join(std::int64_t now_ns) const;
  void join(Tone tone) { waiting_.push_back(tone); }

  std::size_t waiting() const { return waiting_.size(); }
  // The sounding tone's end; nothing when none sounds. It may lie in the
  // past until the owner calls next() or finish().
  std::optional<std::int64_t> sounding_end() const { return sounding_end_; }
  // Takes the first waiting tone and makes it the sounding one from
  // `start_ns`: now, or the end of the tone it follows.
  std::optional<Tone> next(std::int64_t start_ns);
  // The sounding tone is over and none follows.
  void finish() { sounding_end_.reset(); }
  // Drops the sounding tone and every waiting one.
  void clear();

 private:
  std::deque<Tone> waiting_;
  std::optional<std::int64_t> sounding_end_;
};

}  // namespace console
