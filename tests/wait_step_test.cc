#include "console/wait_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "console/ticks.h"

namespace {

using console::KeyWatch;
using console::run_wait;
using console::tick_boundary_ns;
using console::WaitWorld;
using console::Wake;

constexpr std::int64_t kMs = 1'000'000;
// Tick boundary number `n` of the grid, counted from the wait's own tick.
std::int64_t tick(std::int64_t n) { return tick_boundary_ns(1000 + n); }
// The wait starts 10 ms into tick 1000.
const std::int64_t kStart = tick(0) + 10 * kMs;

// What happens during one sleep, and what holds from then on.
struct Event {
  std::optional<std::int64_t> at = std::nullopt;  // none: when asked for
  Wake::Kind kind = Wake::kDeadline;
  int signal_number = 0;
  bool keys = false;        // new key input is there from now on
  bool continued = false;   // a continue came
  bool suspended = false;   // the terminal is handed back from now on
  bool foreground = false;  // a look finds the program in the foreground
};

struct Sleep {
  std::optional<std::int64_t> until;
  bool quiet = false;
  bool operator==(const Sleep&) const = default;
};
void PrintTo(const Sleep& s, std::ostream* out) {
  *out << "{" << (s.until ? std::to_string(*s.until) : "none")
       << (s.quiet ? ", quiet}" : "}");
}

struct FakeKeys final : KeyWatch {
  bool keys = false;
  bool can_set_aside = true;
  int hold = -1;
  int arms = 0;
  int fd() const override { return 0; }
  // What is pending when the watch starts is not new.
  void arm() override {
    ++arms;
    keys = false;
  }
  bool new_input() override { return keys; }
  int hold_ms() override { return std::exchange(hold, -1); }
  bool set_aside() override { return can_set_aside; }
};

// A clock that moves only when a sleep ends, and a script of what ends each.
struct FakeWorld final : WaitWorld {
  std::int64_t now = kStart;
  bool level = true;
  bool is_suspended = false;
  bool continued = false;
  bool comes_to_foreground = false;
  std::deque<Event> script;
  FakeKeys* keys = nullptr;
  std::vector<Sleep> sleeps;
  int fallbacks = 0;
  bool keyboard_lost = false;

  std::int64_t now_ns() override { return now; }
  Wake sleep(std::optional<std::int64_t> until, bool quiet) override {
    sleeps.push_back({until, quiet});
    if (script.empty()) {
      // Nothing more happens: the time asked for comes, or the wait is
      // ended by a signal so that a wait that never ends fails the case.
      if (!until) return {Wake::kSignal, 99};
      now = *until;
      return {Wake::kDeadline};
    }
    const Event e = script.front();
    script.pop_front();
    now = e.at.value_or(until.value_or(now));
    if (keys != nullptr) keys->keys = e.keys;
    continued = continued || e.continued;
    is_suspended = e.suspended;
    comes_to_foreground = e.foreground;
    return {e.kind, e.signal_number};
  }
  bool level_triggered() const override { return level; }
  void end_sleeps() override {}
  void fall_back() override { ++fallbacks; }
  void lose_keyboard() override { keyboard_lost = true; }
  bool suspended() override { return is_suspended; }
  bool take_continued() override { return std::exchange(continued, false); }
  bool take_over_in_foreground() override {
    if (comes_to_foreground) is_suspended = false;
    return comes_to_foreground;
  }
};

TEST(WaitStepTest, Decisions) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> ticks;
    std::vector<Event> script;
    std::vector<Sleep> sleeps;  // what each sleep asked for
    std::int64_t ends_at;
    int signal = 0;
    // The set-up: a level-triggered sleep (poll, select) or an edge-
    // triggered one (epoll); whether pending input can be set aside.
    bool level = true;
    bool can_set_aside = true;
    int hold_ms = -1;
    bool suspended = false;
  };
  const std::int64_t key_at = kStart + 300 * kMs;
  const Case cases[] = {
      {"the budget's last tick ends it", 18, {}, {{tick(18)}}, tick(18)},
      {"a key ends it",
       18,
       {{.at = key_at, .kind = Wake::kKeyboard, .keys = true}},
       {{tick(18)}},
       key_at},
      {"an untimed wait ends only at a key",
       std::nullopt,
       {{.at = key_at, .kind = Wake::kKeyboard, .keys = true}},
       {{std::nullopt}},
       key_at},
      {"a termination signal ends it",
       18,
       {{.at = key_at, .kind = Wake::kSignal, .signal_number = 15}},
       {{tick(18)}},
       key_at,
       15},
      // Input pending from before: readiness without new keys.
      {"edge-triggered: pending input wakes it once, no re-look",
       18,
       {{.at = kStart, .kind = Wake::kKeyboard}},
       {{tick(18)}, {tick(18), true}},
       tick(18),
       0,
       false},
      {"level-triggered: pending input set aside, the keyboard watched again",
       18,
       {{.at = kStart, .kind = Wake::kKeyboard},
        {.at = key_at, .kind = Wake::kKeyboard, .keys = true}},
       {{tick(18)}, {tick(18)}},
       key_at},
      {"level-triggered, nothing set aside: one look a tick, a key found",
       18,
       {{.at = kStart, .kind = Wake::kKeyboard}, Event{}, {.keys = true}},
       {{tick(18)}, {tick(1), true}, {tick(2), true}},
       tick(2),
       0,
       true,
       false},
      {"a hold ends when what it held are keys",
       18,
       {{.keys = true}},
       {{kStart + 50 * kMs}},
       kStart + 50 * kMs,
       0,
       true,
       true,
       50},
      {"a hold that turns out an answer goes on",
       18,
       {Event{}},
       {{kStart + 50 * kMs}, {tick(18)}},
       tick(18),
       0,
       true,
       true,
       50},
      {"a continue keeps the deadline",
       18,
       {{.at = key_at, .kind = Wake::kNothing, .continued = true}},
       {{tick(18)}, {tick(18)}},
       tick(18)},
      {"keys while handed back are the shell's; a look each tick",
       18,
       {{.at = key_at,
         .kind = Wake::kKeyboard,
         .keys = true,
         .suspended = true},
        {.keys = true, .suspended = true},
        {.kind = Wake::kSignal, .signal_number = 1, .suspended = true}},
       {{tick(1)}, {tick(6), true}, {tick(7), true}},
       tick(7),
       1,
       true,
       true,
       -1,
       true},
      {"taken over in the foreground: keys from then on end it",
       18,
       {{.keys = true, .foreground = true},
        {.at = key_at, .kind = Wake::kKeyboard, .keys = true}},
       {{tick(1)}, {tick(18)}},
       key_at,
       0,
       true,
       true,
       -1,
       true},
      {"a hung-up keyboard: a timed wait goes on to its deadline",
       18,
       {{.at = key_at, .kind = Wake::kKeyboardGone}},
       {{tick(18)}, {tick(18)}},
       tick(18)},
      {"a hung-up keyboard ends an untimed wait",
       std::nullopt,
       {{.at = key_at, .kind = Wake::kKeyboardGone}},
       {{std::nullopt}},
       key_at},
      {"a failed sleep falls back and goes on",
       18,
       {{.at = kStart, .kind = Wake::kFailed}},
       {{tick(18)}, {tick(18)}},
       tick(18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKeys keys;
    keys.can_set_aside = c.can_set_aside;
    keys.hold = c.hold_ms;
    FakeWorld world;
    world.level = c.level;
    world.is_suspended = c.suspended;
    world.keys = &keys;
    world.script.assign(c.script.begin(), c.script.end());
    EXPECT_EQ(run_wait(c.ticks, world, &keys), c.signal);
    EXPECT_EQ(world.now, c.ends_at);
    EXPECT_EQ(world.sleeps, c.sleeps);
    EXPECT_TRUE(world.script.empty()) << "ended before its last event";
  }
}

TEST(WaitStepTest, WithoutAKeyboard) {
  FakeWorld world;
  // Nothing could end an untimed wait: it returns without sleeping.
  EXPECT_EQ(run_wait(std::nullopt, world, nullptr), 0);
  EXPECT_TRUE(world.sleeps.empty());
  // A timed one sleeps to its deadline, nothing else.
  EXPECT_EQ(run_wait(18, world, nullptr), 0);
  EXPECT_EQ(world.sleeps, (std::vector<Sleep>{{tick(18)}}));
}

TEST(WaitStepTest, StartsAndRestartsTheKeyboardsWatch) {
  FakeKeys keys;
  FakeWorld world;
  world.keys = &keys;
  world.continued = true;  // from before the wait: not this wait's continue
  world.script = {
      {.at = kStart + kMs, .kind = Wake::kNothing, .continued = true},
      {.at = kStart + 2 * kMs, .kind = Wake::kKeyboardGone}};
  run_wait(18, world, &keys);
  EXPECT_EQ(keys.arms, 2) << "armed at the start and after the continue";
  EXPECT_TRUE(world.keyboard_lost);
  EXPECT_EQ(world.fallbacks, 0);
}

}  // namespace
