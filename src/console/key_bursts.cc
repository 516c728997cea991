#include "console/key_bursts.h"

namespace console {

bool KeyBursts::in_burst() const {
  // Input that came since the last look came after it; when that look was
  // still inside the burst, it may be part of it.
  return last_input_ && last_look_ < *last_input_ + kBurstMs;
}

bool KeyBursts::look(bool arrived, std::int64_t now_ms) {
  const bool new_press = arrived && !in_burst();
  last_look_ = now_ms;
  if (arrived) last_input_ = now_ms;
  return new_press;
}

void KeyBursts::look_at_start(bool arrived, std::int64_t now_ms) {
  if (arrived && in_burst()) last_input_ = now_ms;
  last_look_ = now_ms;
}

std::optional<std::int64_t> KeyBursts::look_by() const {
  if (!in_burst()) return std::nullopt;
  return *last_input_ + kBurstMs;
}

}  // namespace console
