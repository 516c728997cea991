// A device that can sound the tone, driven from the tone's own thread,
// which does the timing; none of these calls is made on the program's main
// thread. Each platform has its own devices.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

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

}  // namespace console
