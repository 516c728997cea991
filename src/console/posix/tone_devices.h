// The tone's device on a POSIX system, which each system chooses from its
// own devices (Linux: console/linux/tone_sources.cc).
#pragma once

#include <memory>

#include "console/tone_source.h"

namespace console {

// The first device that works (on Linux: speaker, console, sound card). Null
// for none: then the tones are silences. Owns `terminal_fd` (-1 for none).
std::unique_ptr<ToneSource> open_tone_source(int terminal_fd);
// Whether any of those devices can be there, told cheaply on the caller's
// thread: false where open_tone_source() surely finds none.
bool tone_device_may_exist(int terminal_fd);

}  // namespace console
