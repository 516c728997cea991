// The tone's own thread does the timing and drives the device, so that
// play_tone only hands a request over and the device is opened, fed and
// silenced off the program's main thread. The thread is detached and never
// waited for: at the end, a device that is slow to open or to confirm a cut
// is left to the process's exit instead of holding the end up.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "console/thread_signals.h"
#include "console/tone.h"
#include "console/tone_plan.h"
#include "console/tone_source.h"
#include "console/tone_step.h"

namespace console {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point at_ns(std::int64_t ns) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(ns)));
}

// The longest time remaining that still counts as one step left: 1716418 ns.
constexpr std::int64_t kOneStepNs =
    kCyclesPerToneStep * 1'000'000'000 / kToneTimerHz;
// How long stop_tone waits for the tone's thread to confirm the cut.
constexpr auto kCutWait = std::chrono::milliseconds(1);

// What the player and its thread share. It lives on the heap, owned by both,
// so the thread never sees it destroyed: not when the player goes, nor when
// the exit runs static destructors while the thread is still in a device.
// The mutex is never held across a device call.
struct ToneShared {
  std::mutex mutex;
  std::condition_variable changed;
  ToneQueue queue;
  // The device may be sounding or have work left; false once the thread is
  // idle. stop_tone has nothing to wait for while it is false.
  bool busy = false;
  std::uint64_t cuts_asked = 0;
  std::uint64_t cuts_done = 0;
  bool player_gone = false;
};

// Carries out next_tone_action's decisions: each is taken under the lock,
// and the device is called without it.
void run_tone_thread(std::shared_ptr<ToneShared> shared,
                     TonePlayer::SourceOpener open_source) {
  // Null when there is no device: the tones are then silences.
  std::unique_ptr<ToneSource> source;
  ToneThreadState state;

  std::unique_lock lock(shared->mutex);
  for (;;) {
    state.cut_asked = shared->cuts_done != shared->cuts_asked;
    state.player_gone = shared->player_gone;
    const ToneAction action =
        next_tone_action(shared->queue, state, steady_now_ns());
    switch (action.kind) {
      case ToneAction::kCut: {
        const std::uint64_t asked = shared->cuts_asked;
        lock.unlock();
        if (source) source->cut();
        lock.lock();
        shared->cuts_done = asked;
        shared->changed.notify_all();
        state.service_at = steady_now_ns();  // let it close what it holds
        break;
      }
      case ToneAction::kOpen:
        lock.unlock();
        source = open_source();
        lock.lock();
        state.opened = true;
        break;
      case ToneAction::kSound:
      case ToneAction::kFinish:
      case ToneAction::kService:
        lock.unlock();
        if (source) {
          if (action.kind == ToneAction::kSound)
            source->sound(action.tone.divisor, action.length_ns);
          if (action.kind == ToneAction::kFinish) source->finish();
          state.service_at = source->service(steady_now_ns());
        } else {
          state.service_at.reset();
        }
        lock.lock();
        // A play_tone may be waiting for the queue to move.
        shared->changed.notify_all();
        break;
      case ToneAction::kSleep:
        shared->busy = action.busy;
        if (action.until_ns) {
          shared->changed.wait_until(lock, at_ns(*action.until_ns));
        } else {
          shared->changed.wait(lock);
        }
        break;
      case ToneAction::kExit:
        shared->busy = false;
        return;
    }
  }
}

}  // namespace

struct TonePlayer::Impl {
  SourceOpener open_source;
  std::shared_ptr<ToneShared> shared = std::make_shared<ToneShared>();
  bool thread_started = false;
  bool thread_failed = false;

  // Started at the first tone: a program that never sounds one costs no
  // thread.
  bool start_thread() {
    if (!thread_started && !thread_failed) {
      start_without_signals([this] {
        try {
          std::thread(run_tone_thread, shared, open_source).detach();
          thread_started = true;
        } catch (const std::system_error&) {
          thread_failed = true;  // no thread: the tones are silences
        }
      });
    }
    return thread_started;
  }
};

TonePlayer::TonePlayer(SourceOpener open_source)
    : impl_(
          std::make_unique<Impl>(Impl{.open_source = std::move(open_source)})) {
}

TonePlayer::~TonePlayer() {
  ToneShared& shared = *impl_->shared;
  std::lock_guard lock(shared.mutex);
  shared.queue.clear();
  if (shared.busy) ++shared.cuts_asked;
  shared.player_gone = true;
  shared.changed.notify_all();
}

void TonePlayer::play_tone(std::int16_t frequency_hz, float duration_ticks) {
  const ToneRequest request = plan_tone(frequency_hz, duration_ticks);
  if (request.kind == ToneRequest::Kind::kNothing) return;
  if (request.kind == ToneRequest::Kind::kStop) {
    stop_tone();
    return;
  }
  // Nothing to sound it on: a silence needs no timing.
  if (!impl_->open_source || !impl_->start_thread()) return;

  ToneShared& shared = *impl_->shared;
  std::unique_lock lock(shared.mutex);
  for (std::int64_t now = steady_now_ns(); !shared.queue.may_join(now);
       now = steady_now_ns()) {
    const std::optional<std::int64_t> end = shared.queue.sounding_end();
    if (end && shared.queue.waiting() <= 1) {
      shared.changed.wait_until(lock, at_ns(*end - kOneStepNs));
    } else {
      shared.changed.wait(lock);  // two wait: until the thread takes one
    }
  }
  shared.queue.join({.divisor = request.divisor, .steps = request.steps});
  shared.busy = true;
  shared.changed.notify_all();
}

void TonePlayer::stop_tone() {
  ToneShared& shared = *impl_->shared;
  std::unique_lock lock(shared.mutex);
  shared.queue.clear();
  if (!shared.busy) return;
  const std::uint64_t ticket = ++shared.cuts_asked;
  shared.changed.notify_all();
  shared.changed.wait_for(lock, kCutWait,
                          [&] { return shared.cuts_done >= ticket; });
}

bool TonePlayer::idle() const {
  ToneShared& shared = *impl_->shared;
  std::lock_guard lock(shared.mutex);
  return !shared.busy;
}

}  // namespace console
