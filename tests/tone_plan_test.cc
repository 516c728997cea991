#include "console/tone_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ending/ending.h"

namespace {

using console::ToneQueue;
using console::ToneRequest;

// One call's outcome as text: "stop", "nothing", "tone <divisor> <steps>",
// or the failure's message.
std::string outcome(std::int16_t frequency_hz, float duration_ticks) {
  try {
    const ToneRequest request =
        console::plan_tone(frequency_hz, duration_ticks);
    switch (request.kind) {
      case ToneRequest::Kind::kStop:
        return "stop";
      case ToneRequest::Kind::kNothing:
        return "nothing";
      case ToneRequest::Kind::kTone:
        return "tone " + std::to_string(request.divisor) + " " +
               std::to_string(request.steps);
    }
  } catch (const ending::Failure& failure) {
    return failure.message;
  }
  return "?";
}

TEST(TonePlanTest, ArgumentsToOutcomes) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float just_above_1_44 =
      1.0f / 44;  // the float nearest 1/44 lies above it
  const float just_below_1_44 = std::nextafter(just_above_1_44, 0.0f);
  const float just_below_2_133 = std::nextafter(0x1p-133f, 0.0f);
  const std::string illegal = "Illegal function call";
  struct Case {
    std::int16_t frequency_hz;
    float duration_ticks;
    std::string outcome;
  };
  const Case cases[] = {
      // The command's own call.
      {600, 1.0f, "tone 1988 33"},
      // Any duration with the sign bit set, whatever the frequency.
      {600, -1.0f, illegal},
      {600, -0.0f, illegal},
      {600, -0x1p-149f, illegal},
      {600, -inf, illegal},
      {600, -nan, illegal},
      {0, -0.0f, illegal},
      // Zero and durations below 2^-133 stop the tone, even with a bad
      // frequency: the duration is judged first.
      {600, 0.0f, "stop"},
      {600, 0x1p-149f, "stop"},
      {600, just_below_2_133, "stop"},
      {36, 0.0f, "stop"},
      {-1, 0x1p-140f, "stop"},
      // Up to 1/44 tick: no unit, nothing happens, still before the frequency.
      {600, 0x1p-133f, "nothing"},
      {600, 0.02f, "nothing"},
      {600, just_below_1_44, "nothing"},
      {1, 0.02f, "nothing"},
      {-32768, just_below_1_44, "nothing"},
      // Units come from the exact duration * 22: just above 1/44 is one unit.
      {600, just_above_1_44, "tone 1988 1"},
      // Steps = units + units / 2: 0.5 tick is 11 units.
      {600, 0.5f, "tone 1988 16"},
      {600, 2.0f, "tone 1988 66"},
      {600, 1985.0f, "tone 1988 65505"},
      // Capped at 65535 steps from about 1986 ticks up to 65535.
      {600, 1986.0f, "tone 1988 65535"},
      {600, 65534.5f, "tone 1988 65535"},
      {600, 65535.0f, "tone 1988 65535"},
      // Rounding halves to even, then above 65535.
      {600, 65535.5f, illegal},
      {600, 65536.0f, illegal},
      {600, 2147483520.0f, illegal},  // the largest float below 2^31
      // Beyond a 32-bit integer, checked before the frequency.
      {600, 2147483648.0f, "Overflow"},
      {600, inf, "Overflow"},
      {600, nan, "Overflow"},
      {1, 2147483648.0f, "Overflow"},
      // Frequencies.
      {0, 1.0f, "tone 18 33"},  // a silence of the tone's length
      {1, 1.0f, illegal},
      {36, 1.0f, illegal},
      {-1, 1.0f, illegal},
      {-32768, 1.0f, illegal},
      {37, 1.0f, "tone 32248 33"},
      // 1193180 / 41 is 29101.95: where the timer's own 1193182 would give
      // 29102.
      {41, 1.0f, "tone 29101 33"},
      {1000, 1.0f, "tone 1193 33"},
      {32767, 1.0f, "tone 36 33"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.frequency_hz, c.duration_ticks), c.outcome)
        << c.frequency_hz << ", " << c.duration_ticks;
  }
}

TEST(TonePlanTest, LengthsAndDeviceNumbers) {
  // 33 steps of 2048 / 1193182 s; the longest tone is 112.49 s.
  EXPECT_EQ(console::tone_length_ns(33), 56'641'820);
  EXPECT_EQ(console::tone_length_ns(65535) / 10'000'000, 11248);
  EXPECT_NEAR(console::tone_pitch_hz(1988), 600.19, 0.005);

  // The console takes the length rounded up to whole ms, at most 65535.
  EXPECT_EQ(console::console_tone_argument(1988, console::tone_length_ns(33)),
            (57u << 16) | 1988u);
  EXPECT_EQ(console::console_tone_argument(1988, 56'000'000),
            (56u << 16) | 1988u);
  EXPECT_EQ(console::console_tone_argument(1988, 1), (1u << 16) | 1988u);
  EXPECT_EQ(console::console_tone_argument(36, console::tone_length_ns(65535)),
            (65535u << 16) | 36u);

  // The speaker driver divides 1193182 by the Hz it is given: the Hz must
  // bring back the divisor, wherever whole Hz can.
  EXPECT_EQ(console::speaker_hz(1988), 600);
  for (int divisor = 36; divisor <= 1110; ++divisor) {
    const auto hz = console::speaker_hz(static_cast<std::uint16_t>(divisor));
    ASSERT_EQ(1193182 / hz, divisor) << divisor;
  }
  EXPECT_EQ(console::speaker_hz(32248), 37);
}

TEST(ToneQueueTest, OrderRule) {
  const std::int64_t start = 1'000'000'000;
  const std::int64_t one_step = 1'716'418;  // 2048 / 1193182 s, rounded down
  ToneQueue queue;
  EXPECT_TRUE(queue.may_join(start));
  queue.join({1988, 33});
  EXPECT_TRUE(queue.may_join(start));  // one waits, none sounds
  queue.join({1193, 10});
  EXPECT_FALSE(queue.may_join(start));  // two wait

  ASSERT_EQ(queue.next(start), (ToneQueue::Tone{1988, 33}));
  const std::int64_t end = start + console::tone_length_ns(33);
  EXPECT_EQ(queue.sounding_end(), end);
  EXPECT_FALSE(queue.may_join(start));  // one waits, 33 steps to go
  EXPECT_FALSE(queue.may_join(end - one_step - 1));  // just over one step
  EXPECT_TRUE(queue.may_join(end - one_step));
  EXPECT_TRUE(queue.may_join(end + 1));  // over, not yet taken off

  // The next follows from the end of the one before, however late it is taken.
  ASSERT_EQ(queue.next(end), (ToneQueue::Tone{1193, 10}));
  EXPECT_EQ(queue.sounding_end(), end + console::tone_length_ns(10));
  EXPECT_EQ(queue.next(end), std::nullopt);
  queue.finish();
  EXPECT_EQ(queue.sounding_end(), std::nullopt);

  queue.join({1988, 33});
  queue.next(end);
  queue.join({1193, 10});
  queue.clear();
  EXPECT_EQ(queue.sounding_end(), std::nullopt);
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
