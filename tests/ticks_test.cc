#include "console/ticks.h"

#include <gtest/gtest.h>

namespace {

using console::tick_boundary_ns;
using console::ticks_for_seconds;
using console::wait_deadline_ns;

TEST(TicksTest, BudgetForSeconds) {
  struct Case {
    std::int32_t seconds;
    std::optional<std::uint32_t> ticks;
  };
  const Case cases[] = {
      {1, 18},     {2, 36},      {3, 55},   {4, 73},   {5, 91},
      {10, 182},   {60, 1092},   {99, 1802},
      {131071, 18 * 131071u + 26214u},
      // No budget: these wait for a key only.
      {0, std::nullopt}, {-1, std::nullopt}, {131072, std::nullopt},
      {INT32_MIN, std::nullopt}, {INT32_MAX, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ticks_for_seconds(c.seconds), c.ticks) << c.seconds;
}

TEST(TicksTest, GridPeriod) {
  // 65536 / 1193182 s, to the nanosecond, and no drift over a long run.
  EXPECT_EQ(tick_boundary_ns(1), 54925401);
  EXPECT_EQ(tick_boundary_ns(1193182), 65536LL * 1'000'000'000);
}

TEST(TicksTest, WaitEndsOnTheNthBoundaryAfterItsStart) {
  const std::int64_t period = 54925401;
  // Starts anywhere in a period, at uptimes from boot to decades.
  for (const std::int64_t base : {std::int64_t{0}, tick_boundary_ns(123456789)}) {
    for (const std::int64_t into : {std::int64_t{0}, std::int64_t{1}, period / 2, period - 1}) {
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

}  // namespace
