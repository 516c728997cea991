#include "console/ticks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using console::kTicksPerBlock;
using console::tick_boundary_ns;
using console::tick_index_at;
using console::ticks_for_seconds;
using console::wait_deadline_ns;

TEST(TicksTest, BudgetForSeconds) {
  struct Case {
    std::int32_t seconds;
    std::optional<std::uint32_t> ticks;
  };
  const Case cases[] = {
      {1, 18},
      {2, 36},
      {3, 55},
      {4, 73},
      {5, 91},
      {10, 182},
      {60, 1092},
      {99, 1802},
      {131071, 18 * 131071u + 26214u},
      // No budget: these wait for a key only.
      {0, std::nullopt},
      {-1, std::nullopt},
      {131072, std::nullopt},
      {INT32_MIN, std::nullopt},
      {INT32_MAX, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ticks_for_seconds(c.seconds), c.ticks) << c.seconds;
}

TEST(TicksTest, GridPeriod) {
  // 65536 / 1193182 s, to the nanosecond, and no drift over a long run.
  EXPECT_EQ(tick_boundary_ns(1), 54925401);
  EXPECT_EQ(tick_boundary_ns(1193182), 65536LL * 1'000'000'000);
}

TEST(TicksTest, WaitEndsOnTheNthBoundaryAfterItsStart) {
  const std::int64_t period = 54925401;
  // Starts anywhere in a period, at uptimes from boot to decades.
  for (const std::int64_t base :
       {std::int64_t{0}, tick_boundary_ns(123456789)}) {
    for (const std::int64_t into :
         {std::int64_t{0}, std::int64_t{1}, period / 2, period - 1}) {
      const std::int64_t start = base + into;
      for (const std::uint32_t n : {1u, 18u, 1802u}) {
        const std::int64_t length = wait_deadline_ns(start, n) - start;
        EXPECT_GT(length, (n - 1) * period) << start << " " << n;
        EXPECT_LE(length, n * (period + 1)) << start << " " << n;
      }
    }
  }
  // Exactly on a boundary: a whole n periods.
  EXPECT_EQ(wait_deadline_ns(tick_boundary_ns(7), 18), tick_boundary_ns(25));
}

// Tick indices and times to check the grid at: every tick of the first two
// blocks, either side of block edges from boot to centuries of uptime, and a
// spread of others in between.
std::vector<std::int64_t> sample_indices() {
  std::vector<std::int64_t> indices;
  for (std::int64_t i = 0; i <= 2 * kTicksPerBlock + 1; ++i)
    indices.push_back(i);
  const std::int64_t century =
      tick_index_at(100LL * 365 * 86400 * 1'000'000'000);
  for (std::int64_t block = 2; block * kTicksPerBlock < century;
       block = block * 3 / 2 + 1) {
    for (std::int64_t d = -2; d <= 2; ++d)
      indices.push_back(block * kTicksPerBlock + d);
  }
  std::uint64_t x = 1;
  for (int n = 0; n < 100000; ++n) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    indices.push_back(static_cast<std::int64_t>(
        (x >> 11) % static_cast<std::uint64_t>(century)));
  }
  return indices;
}

TEST(TicksTest, GridHoldsTogetherOverDecades) {
  for (const std::int64_t i : sample_indices()) {
    const std::int64_t at = tick_boundary_ns(i);
    // Each period lasts 54925401 ns or one more, and the grid has no gaps:
    // every nanosecond belongs to exactly one tick.
    const std::int64_t period = tick_boundary_ns(i + 1) - at;
    ASSERT_TRUE(period == 54925401 || period == 54925402) << i;
    ASSERT_EQ(tick_index_at(at), i) << i;
    ASSERT_EQ(tick_index_at(at - 1), i - 1) << i;
    ASSERT_EQ(tick_index_at(at + period / 2), i) << i;
    // A block of ticks is exactly 32768 s.
    ASSERT_EQ(tick_boundary_ns(i + kTicksPerBlock),
              at + 32768LL * 1'000'000'000)
        << i;
  }
}

#ifdef __SIZEOF_INT128__
TEST(TicksTest, GridAgreesWith128BitArithmetic) {
  // The grid straight from its definition, where the compiler has 128 bits.
  const __int128 ns_per_tick_times_hz = __int128{65536} * 1'000'000'000;
  auto boundary = [&](std::int64_t i) {
    return static_cast<std::int64_t>(i * ns_per_tick_times_hz / 1193182);
  };
  // The last index whose boundary is at or before `now`.
  auto index_at = [&](std::int64_t now) {
    return static_cast<std::int64_t>(((now + __int128{1}) * 1193182 - 1) /
                                     ns_per_tick_times_hz);
  };
  for (const std::int64_t i : sample_indices()) {
    ASSERT_EQ(tick_boundary_ns(i), boundary(i)) << i;
    const std::int64_t at = boundary(i);
    for (const std::int64_t now : {at - 1, at, at + 1, at + 27462700}) {
      if (now < 0) continue;  // monotonic time starts at 0
      ASSERT_EQ(tick_index_at(now), index_at(now)) << now;
    }
  }
}
#endif

}  // namespace
