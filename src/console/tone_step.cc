#include "console/tone_step.h"

namespace console {

ToneAction next_tone_action(ToneQueue& queue, const ToneThreadState& state,
                            std::int64_t now_ns) {
  if (state.cut_asked) return {ToneAction::kCut};

  const std::optional<std::int64_t> end = queue.sounding_end();
  if (end && *end <= now_ns) {
    // The next tone begins where this one ended, however late we woke: it
    // sounds for what is left of its time.
    if (const std::optional<ToneQueue::Tone> tone = queue.next(*end)) {
      return {ToneAction::kSound, *tone, *queue.sounding_end() - now_ns};
    }
    queue.finish();
    return {ToneAction::kFinish};
  }
  if (!end && queue.waiting() > 0) {
    // A stop_tone while the device opens empties the queue: the first tone
    // is never sounded.
    if (!state.opened) return {ToneAction::kOpen};
    const ToneQueue::Tone tone = *queue.next(now_ns);
    return {ToneAction::kSound, tone, tone_length_ns(tone.steps)};
  }
  if (state.service_at && *state.service_at <= now_ns)
    return {ToneAction::kService};

  const bool busy = end || queue.waiting() > 0 || state.service_at;
  if (!busy && state.player_gone) return {ToneAction::kExit};
  std::optional<std::int64_t> wake = end;
  if (state.service_at && (!wake || *state.service_at < *wake))
    wake = state.service_at;
  return {.kind = ToneAction::kSleep, .until_ns = wake, .busy = busy};
}

}  // namespace console
