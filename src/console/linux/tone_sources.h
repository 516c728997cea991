// Linux's devices that can sound the tone: the PC speaker, the virtual
// console and the sound card.
#pragma once

#include <functional>
#include <memory>

#include "console/tone_source.h"

namespace console {

// The PC speaker through the input layer: SND_TONE events written to `fd`,
// an evdev node (or, in tests, anything that takes the bytes). Owns `fd`.
std::unique_ptr<ToneSource> make_speaker_source(int fd);
// The speaker's evdev node, when one is found and may be written; else null.
std::unique_ptr<ToneSource> open_speaker_source();

// The virtual console's own tone, KDMKTONE: `kdmktone` makes the call with
// its argument and returns the ioctl's result. With `undo_fd`, each tone is
// recorded for the give-back, which silences it with `silence(undo_fd)`
// (async-signal-safe) where the program ends before it is cut.
using SilenceCall = void (*)(int fd);
std::unique_ptr<ToneSource> make_console_source(
    std::function<int(unsigned long)> kdmktone, int undo_fd = -1,
    SilenceCall silence = nullptr);
// The console tone on `terminal_fd` when that is a virtual console; else null.
std::unique_ptr<ToneSource> open_console_source(int terminal_fd);

// The default ALSA playback device, with the library loaded now; null when
// there is no library or no device that opens.
std::unique_ptr<ToneSource> open_sound_card_source();

}  // namespace console
