// The devices that can sound the tone, and the choice among them. Each is
// driven from the tone's own thread, which does the timing; none of these
// calls is made on the program's main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace console {

// The tone's clock: the steady clock, in nanoseconds.
inline std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One way of sounding tones. Abstract so that tests can put a recording
// device in its place.
class ToneSource {
 public:
  virtual ~ToneSource() = default;
  // Sounds the tone of `divisor` from now on, for `length_ns`; it takes the
  // place of a tone still sounding. kSilenceDivisor is a silence.
  virtual void sound(std::uint16_t divisor, std::int64_t length_ns) = 0;
  // The tones are over: falls silent, a stream once it has played out.
  virtual void finish() = 0;
  // Falls silent at once, dropping whatever a stream still holds.
  virtual void cut() = 0;
  // Work the device does as time passes (`now_ns` on the steady clock):
  // returns when it next wants a call, or nothing while it has none to do.
  virtual std::optional<std::int64_t> service(std::int64_t /*now_ns*/) {
    return std::nullopt;
  }
};

// The PC speaker through the input layer: SND_TONE events written to `fd`,
// an evdev node (or, in tests, anything that takes the bytes). Owns `fd`.
std::unique_ptr<ToneSource> make_speaker_source(int fd);
// The speaker's evdev node, when one is found and may be written; else null.
std::unique_ptr<ToneSource> open_speaker_source();

// The virtual console's own tone, KDMKTONE: `kdmktone` makes the call with
// its argument and returns the ioctl's result.
std::unique_ptr<ToneSource> make_console_source(
    std::function<int(unsigned long)> kdmktone);
// The console tone on `terminal_fd` when that is a virtual console; else null.
std::unique_ptr<ToneSource> open_console_source(int terminal_fd);

// The default ALSA playback device, with the library loaded now; null when
// there is no library or no device that opens.
std::unique_ptr<ToneSource> open_sound_card_source();

// The first of these that works: speaker, console, sound card. Null for
// none: then the tones are silences. Owns `terminal_fd` (-1 for none).
std::unique_ptr<ToneSource> open_tone_source(int terminal_fd);

}  // namespace console
