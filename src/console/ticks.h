// Clock-tick arithmetic of the timed waits. A clock tick is 65536 cycles of
// the 1,193,182 Hz timer input (54.925 ms); its boundaries form a grid that
// runs freely on the monotonic clock and is not aligned to any wait.
#pragma once

#include <cstdint>
#include <optional>

namespace console {

inline constexpr std::int64_t kTimerHz = 1193182;
inline constexpr std::int64_t kCyclesPerTick = 65536;

// The tick budget for a wait of `seconds`: 18.2 ticks a second. Empty for
// 0, negative and 131072 or more: such a wait ends only at a key.
constexpr std::optional<std::uint32_t> ticks_for_seconds(std::int32_t seconds) {
  if (seconds < 1 || seconds >= 131072) return std::nullopt;
  const auto s = static_cast<std::uint32_t>(seconds);
  return 18 * s + (s + 2) / 5;
}

// Monotonic time, in nanoseconds, of tick boundary number `index`.
constexpr std::int64_t tick_boundary_ns(std::int64_t index) {
  // 128 bits: the product passes 2^63 after a few decades of uptime.
  const __int128 ns = static_cast<__int128>(index) * kCyclesPerTick *
                      1'000'000'000 / kTimerHz;
  return static_cast<std::int64_t>(ns);
}

// The index of the last boundary at or before `now_ns`.
constexpr std::int64_t tick_index_at(std::int64_t now_ns) {
  const __int128 scaled = static_cast<__int128>(now_ns) * kTimerHz;
  const __int128 per_tick = static_cast<__int128>(kCyclesPerTick) * 1'000'000'000;
  std::int64_t index = static_cast<std::int64_t>(scaled / per_tick);
  // The boundary times are rounded down, so settle the index on them exactly.
  while (tick_boundary_ns(index + 1) <= now_ns) ++index;
  while (tick_boundary_ns(index) > now_ns) --index;
  return index;
}

// When a wait with a budget of `ticks` (at least 1) that starts at `now_ns`
// ends: at the ticks-th boundary strictly after the start, so it lasts more
// than ticks - 1 and at most `ticks` periods.
constexpr std::int64_t wait_deadline_ns(std::int64_t now_ns, std::uint32_t ticks) {
  return tick_boundary_ns(tick_index_at(now_ns) + ticks);
}

}  // namespace console
