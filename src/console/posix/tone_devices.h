// The tone's device on a POSIX system, which each system chooses from its
// own devices (Linux: console/linux/tone_sources.cc).
#pragma once

#include <memory>

#include "console/tone_source.h"

namespace console {

// Which of the devices below can be there, told cheaply on the caller's
// thread.
enum class ToneDevices {
  kNone,      // open_tone_source() surely finds none
  kAny,       // the first devices may be there; the others not looked for
  kLastOnly,  // only the last may be (Linux: the sound card), its paths seen
};
ToneDevices tone_devices_present(int terminal_fd);
// The first device that works (on Linux: speaker, console, sound card), of
// those `present` leaves possible: what was looked for there is not looked
// for again. Null for none: then the tones are silences. Owns `terminal_fd`
// (-1 for none).
std::unique_ptr<ToneSource> open_tone_source(int terminal_fd,
                                             ToneDevices present);

}  // namespace console
