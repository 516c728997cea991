// The decisions of the tone's thread, apart from its lock, its clock and its
// device: given the queue, what the thread knows of the device, and the
// time, the one thing to do next. The thread carries each out and asks
// again; the tests hand it a fake clock.
#pragma once

#include <cstdint>
#include <optional>

#include "console/tone_plan.h"

namespace console {

// What the tone's thread knows besides the queue.
struct ToneThreadState {
  bool cut_asked = false;  // a stop_tone waits for the device to fall silent
  bool opened = false;     // the device was opened (or found missing)
  // When the device wants its next call; none while it has nothing to do.
  std::optional<std::int64_t> service_at = std::nullopt;
  bool player_gone = false;
};

// The next thing for the tone's thread to do.
struct ToneAction {
  enum Kind {
    kCut,      // silence the device at once, then let it close what it holds
    kOpen,     // open the device: the first tone's time starts after
    kSound,    // sound `tone` for `length_ns` from now, then service it
    kFinish,   // the tones are over: let the device fall silent, service it
    kService,  // the device's own work is due
    kSleep,    // nothing until `until_ns` (none: until told of a change)
    kExit,     // idle, and the player is gone: the thread ends
  } kind;
  ToneQueue::Tone tone{};
  std::int64_t length_ns = 0;
  std::optional<std::int64_t> until_ns = std::nullopt;
  // For kSleep: whether the device may still be sounding or have work left.
  bool busy = false;
};

// Decides the next action at `now_ns`, taking the tone it sounds off the
// queue (or ending the sounding one) as it goes.
ToneAction next_tone_action(ToneQueue& queue, const ToneThreadState& state,
                            std::int64_t now_ns);

}  // namespace console
