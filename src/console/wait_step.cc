#include "console/wait_step.h"

#include "console/ticks.h"

namespace console {

int run_wait(std::optional<std::uint32_t> ticks, WaitWorld& world,
             KeyWatch* keyboard) {
  if (!ticks && keyboard == nullptr) return 0;
  std::optional<std::int64_t> deadline;
  if (ticks) deadline = wait_deadline_ns(world.now_ns(), *ticks);
  world.take_continued();
  if (keyboard != nullptr) keyboard->arm();
  // The input pending now was seen already: it is not new.
  bool quiet = false;
  for (;;) {
    const std::int64_t now = world.now_ns();
    std::optional<std::int64_t> wake_at = deadline;
    const auto no_later_than = [&](std::int64_t at) {
      if (!wake_at || at < *wake_at) wake_at = at;
    };
    const std::int64_t next_tick = tick_boundary_ns(tick_index_at(now) + 1);
    // A job in the background is not told when it comes to the foreground:
    // look at every tick meanwhile.
    const bool look = keyboard != nullptr && world.suspended();
    if (look) no_later_than(next_tick);
    // Pending input that a level-triggered sleep would report at once and
    // that could not be set aside leaves the keyboard out of the sleep: it
    // is looked at once a tick instead.
    const bool relook = keyboard != nullptr && quiet && world.level_triggered();
    if (relook) no_later_than(next_tick);
    // Input held back as the possible start of the terminal's answer counts
    // as keys once nothing more of an answer has come for a while.
    const int hold_ms = keyboard != nullptr ? keyboard->hold_ms() : -1;
    if (hold_ms >= 0) no_later_than(now + std::int64_t{hold_ms} * 1'000'000);

    const Wake wake = world.sleep(wake_at, quiet);
    bool afresh = world.take_continued();
    if (look && wake.kind != Wake::kSignal)
      afresh = world.take_over_in_foreground() || afresh;
    if (afresh && wake.kind != Wake::kSignal && !world.suspended())
      world.taken_again();
    if (afresh && keyboard != nullptr) {
      // What the queue holds after a stop is not what it held before.
      keyboard->arm();
      quiet = false;
    }
    bool done = false;
    switch (wake.kind) {
      case Wake::kSignal:
        world.end_sleeps();
        return wake.signal_number;
      case Wake::kDeadline:
        // Only the wait's own deadline ends it, not a look at the tick; the
        // end of a hold, or a look at the pending input, ends it when there
        // turn out to be new keys.
        done = (deadline && world.now_ns() >= *deadline) ||
               ((hold_ms >= 0 || relook) && keyboard != nullptr &&
                !world.suspended() && keyboard->new_input());
        break;
      case Wake::kKeyboardGone:
        world.lose_keyboard();
        keyboard = nullptr;
        done = !ticks;
        break;
      case Wake::kKeyboard:
        // While the terminal is handed back, its input is the shell's.
        if (world.suspended()) {
          quiet = true;
        } else if (!afresh && keyboard->new_input()) {
          done = true;
        } else {
          quiet = !world.level_triggered() || !keyboard->set_aside();
        }
        break;
      case Wake::kFailed:
        world.end_sleeps();
        world.fall_back();
        break;
      case Wake::kNothing:
      case Wake::kReady:
        break;
    }
    if (done) break;
  }
  world.end_sleeps();
  return 0;
}

}  // namespace console
