#include "console/tone_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using console::next_tone_action;
using console::tone_length_ns;
using console::ToneAction;
using console::ToneQueue;
using console::ToneThreadState;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 5'000 * kMs;
const ToneQueue::Tone kA{1988, 33};  // the command's 600 Hz tone
const ToneQueue::Tone kB{1193, 10};
const std::int64_t kLengthA = tone_length_ns(kA.steps);

// One decision: the queue as it stands (a tone sounding since kStart, and
// the tones waiting), what the thread knows, and the time.
TEST(ToneStepTest, NextAction) {
  struct Case {
    const char* name;
    std::optional<ToneQueue::Tone> sounding;  // since kStart
    std::vector<ToneQueue::Tone> waiting;
    ToneThreadState state;
    std::int64_t now;
    ToneAction expected;
    // The sounding tone's end afterwards.
    std::optional<std::int64_t> end_after;
  };
  const std::int64_t end_a = kStart + kLengthA;
  const std::int64_t end_b = end_a + tone_length_ns(kB.steps);
  const Case cases[] = {
      {"nothing to do", {}, {}, {}, kStart, {.kind = ToneAction::kSleep}, {}},
      {"nothing to do, the player gone",
       {},
       {},
       {.player_gone = true},
       kStart,
       {ToneAction::kExit},
       {}},
      {"a cut comes before all else",
       kA,
       {kB},
       {.cut_asked = true, .opened = true},
       kStart,
       {ToneAction::kCut},
       end_a},
      {"the first tone: the device is opened first",
       {},
       {kA},
       {},
       kStart,
       {ToneAction::kOpen},
       {}},
      {"the first tone, the device open: its whole length from now",
       {},
       {kA},
       {.opened = true},
       kStart,
       {ToneAction::kSound, kA, kLengthA},
       end_a},
      {"sounding: sleep until its end, busy",
       kA,
       {kB},
       {.opened = true},
       kStart + 20 * kMs,
       {.kind = ToneAction::kSleep, .until_ns = end_a, .busy = true},
       end_a},
      {"the next follows at the end without a gap, though woken 3 ms late",
       kA,
       {kB},
       {.opened = true},
       end_a + 3 * kMs,
       {ToneAction::kSound, kB, end_b - (end_a + 3 * kMs)},
       end_b},
      {"the last one over: the device finishes",
       kA,
       {},
       {.opened = true},
       end_a,
       {ToneAction::kFinish},
       {}},
      {"the device's work due",
       {},
       {},
       {.opened = true, .service_at = kStart},
       kStart + kMs,
       {ToneAction::kService},
       {}},
      {"the device's work comes before the tone's end",
       kA,
       {},
       {.opened = true, .service_at = kStart + 7 * kMs},
       kStart,
       {.kind = ToneAction::kSleep, .until_ns = kStart + 7 * kMs, .busy = true},
       end_a},
      {"the tone's end comes before the device's work",
       kA,
       {},
       {.opened = true, .service_at = end_a + kMs},
       kStart,
       {.kind = ToneAction::kSleep, .until_ns = end_a, .busy = true},
       end_a},
      {"the player gone while the device has work: not yet the end",
       {},
       {},
       {.opened = true, .service_at = kStart + 7 * kMs, .player_gone = true},
       kStart,
       {.kind = ToneAction::kSleep, .until_ns = kStart + 7 * kMs, .busy = true},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToneQueue queue;
    if (c.sounding) {
      queue.join(*c.sounding);
      queue.next(kStart);
    }
    for (const ToneQueue::Tone& tone : c.waiting) queue.join(tone);
    const ToneAction action = next_tone_action(queue, c.state, c.now);
    EXPECT_EQ(action.kind, c.expected.kind);
    EXPECT_EQ(action.tone, c.expected.tone);
    EXPECT_EQ(action.length_ns, c.expected.length_ns);
    EXPECT_EQ(action.until_ns, c.expected.until_ns);
    EXPECT_EQ(action.busy, c.expected.busy);
    EXPECT_EQ(queue.sounding_end(), c.end_after);
  }
}

// The thread's whole course, its device a record and its clock the table's:
// each sleep ends when asked for. Two tones back to back, then silence.
TEST(ToneStepTest, TwoTonesBackToBack) {
  ToneQueue queue;
  queue.join(kA);
  queue.join(kB);
  ToneThreadState state;
  std::int64_t now = kStart;
  std::vector<std::string> done;
  for (int step = 0; step < 20; ++step) {
    const ToneAction action = next_tone_action(queue, state, now);
    const std::string at = " at " + std::to_string((now - kStart) / 1000);
    if (action.kind == ToneAction::kExit) break;
    switch (action.kind) {
      case ToneAction::kOpen:
        done.push_back("open" + at);
        state.opened = true;
        now += 40 * kMs;  // a device slow to open
        break;
      case ToneAction::kSound:
        done.push_back("sound " + std::to_string(action.tone.divisor) + " " +
                       std::to_string(action.length_ns / 1000) + at);
        break;
      case ToneAction::kFinish:
        done.push_back("finish" + at);
        break;
      case ToneAction::kSleep:
        ASSERT_TRUE(action.until_ns || !action.busy);
        if (!action.until_ns) {
          done.push_back("idle" + at);
          state.player_gone = true;
          break;
        }
        now = *action.until_ns + 2 * kMs;  // woken 2 ms late
        break;
      default:
        FAIL() << "unexpected action " << action.kind;
    }
  }
  // In whole microseconds from the start: the first tone's time starts once
  // the device is open (56641.6 us); the second (17164.2 us) takes up at
  // the first's end, shortened by the 2 ms the wake-up came late, so that
  // it still ends on time, at 113805.8 us; the finish comes at a wake-up
  // 2 ms late again.
  EXPECT_EQ(done,
            (std::vector<std::string>{"open at 0", "sound 1988 56641 at 40000",
                                      "sound 1193 15164 at 98641",
                                      "finish at 115806", "idle at 115806"}));
}

}  // namespace
