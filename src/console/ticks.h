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

// 596591 ticks (kTimerHz / 2) last exactly 32768 s (kCyclesPerTick / 2 s):
// the grid meets a whole nanosecond again after each such block. Working
// block by block keeps every product within 64 bits, for any compiler.
inline constexpr std::int64_t kTicksPerBlock = kTimerHz / 2;
inline constexpr std::int64_t kNsPerBlock = kCyclesPerTick / 2 * 1'000'000'000;
// One tick is kWholeNsPerTick + kNsRemainder / kTicksPerBlock nanoseconds.
inline constexpr std::int64_t kWholeNsPerTick = kNsPerBlock / kTicksPerBlock;
inline constexpr std::int64_t kNsRemainder = kNsPerBlock % kTicksPerBlock;
static_assert(kTimerHz % 2 == 0 && kCyclesPerTick % 2 == 0);

// `a` divided by `b` (above 0), rounded down, also when `a` is negative.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - (a % b < 0 ? 1 : 0);
}

// Monotonic time, in nanoseconds, of tick boundary number `index`:
// index * 65536 / 1193182 s rounded down to the nanosecond.
constexpr std::int64_t tick_boundary_ns(std::int64_t index) {
  const std::int64_t block = floor_div(index, kTicksPerBlock);
  const std::int64_t tick = index - block * kTicksPerBlock;  // 0 to 596590
  return block * kNsPerBlock + tick * kWholeNsPerTick +
         tick * kNsRemainder / kTicksPerBlock;
}

// The index of the last boundary at or before `now_ns`.
constexpr std::int64_t tick_index_at(std::int64_t now_ns) {
  const std::int64_t block = floor_div(now_ns, kNsPerBlock);
  const std::int64_t into = now_ns - block * kNsPerBlock;
  // Steps of kWholeNsPerTick leave out the remainders, which add up to less
  // than one tick within a block: this is the index or one past it.
  std::int64_t index = block * kTicksPerBlock + into / kWholeNsPerTick;
  if (tick_boundary_ns(index) > now_ns) --index;
  return index;
}

// When a wait with a budget of `ticks` (at least 1) that starts at `now_ns`
// ends: at the ticks-th boundary strictly after the start, so it lasts more
// than ticks - 1 and at most `ticks` periods.
constexpr std::int64_t wait_deadline_ns(std::int64_t now_ns,
                                        std::uint32_t ticks) {
  return tick_boundary_ns(tick_index_at(now_ns) + ticks);
}

}  // namespace console
