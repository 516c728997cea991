// The tone's thread and its timing, with the two devices that the program
// times itself, the speaker (its input events, through a pipe) and the
// console (its KDMKTONE arguments), recording what they are told and when.
// Real time: each case takes a tenth of a second or so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/linux/tone_sources.h"
#include "console/posix/give_back.h"
#include "console/posix/job_control.h"
#include "console/posix/program_console.h"
#include "console/tone.h"
#include "console/tone_plan.h"
#include "ending/ending.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using console::TonePlayer;

constexpr double kToneMs = 56.642;  // 33 tone steps
// Generous bounds for a loaded machine; a tone is never early.
constexpr double kEarlyMs = 1;
constexpr double kLateMs = 25;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start)
      .count();
}

struct Event {
  double ms;
  long value;
};

// What a device was told, in ms since the tone's thread opened it: the
// thread may start late on a loaded machine, and every time is taken from
// that moment so that a late start does not read as a late tone.
class Recorder {
 public:
  void opened() {
    std::lock_guard lock(mutex_);
    opened_ = Clock::now();
    changed_.notify_all();
  }
  void add(long value) {
    std::lock_guard lock(mutex_);
    events_.push_back({ms_since(*opened_), value});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Ms since the device was opened; waits for that first.
  double now_ms() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      return opened_.has_value();
    })) << "the device was never opened";
    return opened_ ? ms_since(*opened_) : 0;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> opened_;
  std::vector<Event> events_;
};

enum class Device { kSpeaker, kConsole };

// A player whose device records into a Recorder.
class Rig {
 public:
  explicit Rig(Device device) : device_(device) {
    auto recorder = recorder_;
    if (device == Device::kConsole) {
      player_ = std::make_unique<TonePlayer>([recorder] {
        recorder->opened();
        return console::make_console_source([recorder](unsigned long argument) {
          recorder->add(static_cast<long>(argument));
          return 0;
        });
      });
      return;
    }
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Reads until the device is closed, or after three quiet seconds.
    reader_ = std::thread([recorder, fd = fds[0]] {
      pollfd ready{fd, POLLIN, 0};
      input_event event{};
      while (poll(&ready, 1, 3000) == 1 &&
             read(fd, &event, sizeof event) == sizeof event) {
        if (event.type == EV_SND && event.code == SND_TONE)
          recorder->add(event.value);
      }
      close(fd);
    });
    player_ = std::make_unique<TonePlayer>([recorder, fd = fds[1]] {
      recorder->opened();
      return console::make_speaker_source(fd);
    });
  }
  ~Rig() {
    player_.reset();
    if (reader_.joinable()) reader_.join();
  }

  TonePlayer& player() { return *player_; }
  double now_ms() { return recorder_->now_ms(); }
  // Waits until `ms` after the device was opened; then what it was told.
  std::vector<Event> events_at(double ms) {
    std::this_thread::sleep_for(
        std::chrono::duration<double, std::milli>(ms - now_ms()));
    return recorder_->events();
  }
  // The divisor that an event asks for; 0 for silence.
  std::uint16_t divisor_of(long value) const {
    if (value == 0) return 0;
    return static_cast<std::uint16_t>(
        device_ == Device::kConsole ? value & 0xFFFF : 1193182 / value);
  }

 private:
  Device device_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::thread reader_;
  std::unique_ptr<TonePlayer> player_;
};

struct Expected {
  std::uint16_t divisor;  // 0: silence
  double ms;
};

void expect_events(const Rig& rig, const std::vector<Event>& events,
                   const std::vector<Expected>& expected,
                   const std::string& what) {
  ASSERT_EQ(events.size(), expected.size()) << what;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(rig.divisor_of(events[i].value), expected[i].divisor)
        << what << " #" << i;
    EXPECT_GE(events[i].ms, expected[i].ms - kEarlyMs) << what << " #" << i;
    EXPECT_LE(events[i].ms, expected[i].ms + kLateMs) << what << " #" << i;
  }
}

class ToneDeviceTest : public ::testing::TestWithParam<Device> {};

TEST_P(ToneDeviceTest, TheCommandsToneSoundsForItsLength) {
  Rig rig(GetParam());
  rig.player().play_tone(600, 1.0f);
  const std::vector<Event> events = rig.events_at(150);
  expect_events(rig, events, {{1988, 0}, {0, kToneMs}}, "600, 1");
  if (events.size() != 2) return;
  // Never short: the tone starts after the device opened and lasts its
  // full length.
  EXPECT_GE(events[1].ms, kToneMs);
  // The speaker gets whole Hz; the console gets the divisor and the length
  // in ms rounded up, with one tick of the kernel's coarsest clock (10 ms)
  // more, so that its own timer never ends the tone first.
  EXPECT_EQ(events[0].value,
            GetParam() == Device::kConsole ? long{(67 << 16) | 1988} : 600);
}

TEST_P(ToneDeviceTest, TwentyMillisecondsIn) {
  struct Case {
    std::string what;
    std::function<void(TonePlayer&)> act;
    double off_ms;  // when the tone falls silent
  };
  const Case cases[] = {
      // Cut short, at once.
      {"stop_tone", [](TonePlayer& p) { p.stop_tone(); }, 20},
      {"play_tone(600, 0)", [](TonePlayer& p) { p.play_tone(600, 0.0f); }, 20},
      // The tone goes on to its end.
      {"play_tone(600, 0.02)", [](TonePlayer& p) { p.play_tone(600, 0.02f); },
       kToneMs},
      {"a failing play_tone(36, 1)",
       [](TonePlayer& p) {
         EXPECT_THROW(p.play_tone(36, 1.0f), ending::Failure);
       },
       kToneMs},
  };
  for (const Case& c : cases) {
    Rig rig(GetParam());
    rig.player().play_tone(600, 1.0f);
    rig.events_at(20);
    c.act(rig.player());
    expect_events(rig, rig.events_at(150), {{1988, 0}, {0, c.off_ms}}, c.what);
  }
}

TEST_P(ToneDeviceTest, ASecondToneWaitsAndFollowsWithoutAGap) {
  struct Case {
    std::int16_t first_hz, second_hz;
    std::vector<Expected> events;
  };
  const Case cases[] = {
      {600, 1000, {{1988, 0}, {1193, kToneMs}, {0, 2 * kToneMs}}},
      // Frequency 0 is a silence that takes its time all the same.
      {0, 600, {{1988, kToneMs}, {0, 2 * kToneMs}}},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::to_string(c.first_hz) + " then " + std::to_string(c.second_hz);
    Rig rig(GetParam());
    rig.player().play_tone(c.first_hz, 1.0f);
    rig.events_at(10);
    // Held until the first has one step left: 1.7 ms before its end.
    rig.player().play_tone(c.second_hz, 1.0f);
    const double joined_ms = rig.now_ms();
    EXPECT_GE(joined_ms, kToneMs - 1.8 - kEarlyMs) << what;
    EXPECT_LE(joined_ms, kToneMs + kLateMs) << what;
    std::vector<Event> events = rig.events_at(250);
    if (joined_ms < kToneMs) {
      expect_events(rig, events, c.events, what);
      continue;
    }
    // A loaded machine woke the caller only after the first tone had ended:
    // there may be a gap, with the device silent in it. The same tones, in
    // the same order, all the same.
    if (!events.empty()) {
      const Event last = events.back();
      events.pop_back();
      std::erase_if(events, [](const Event& e) { return e.value == 0; });
      events.push_back(last);
    }
    ASSERT_EQ(events.size(), c.events.size()) << what;
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(rig.divisor_of(events[i].value), c.events[i].divisor)
          << what << " #" << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, ToneDeviceTest,
                         ::testing::Values(Device::kSpeaker, Device::kConsole),
                         [](const auto& info) {
                           return info.param == Device::kSpeaker ? "Speaker"
                                                                 : "Console";
                         });

TEST(ConsoleSourceTest, ALongToneIsArmedAgainBeforeTheConsoleEndsIt) {
  std::vector<unsigned long> arguments;
  auto source = console::make_console_source([&](unsigned long argument) {
    arguments.push_back(argument);
    return 0;
  });
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               Clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t start = now();
  source->sound(1988, 100'000'000'000);  // 100 s; one call holds 65.5
  ASSERT_EQ(arguments.size(), 1u);
  EXPECT_EQ(arguments[0], (65535u << 16) | 1988u);
  // Asks to be called again within the 65.5 s, and then arms the rest.
  const std::optional<std::int64_t> again =
      source->service(start + 1'000'000'000);
  ASSERT_TRUE(again.has_value());
  EXPECT_LT(*again - start, 65'000'000'000);
  EXPECT_EQ(arguments.size(), 1u);
  EXPECT_EQ(source->service(*again), std::nullopt);  // the rest fits one call
  ASSERT_EQ(arguments.size(), 2u);
  const auto rest_ms = static_cast<double>(arguments[1] >> 16);
  // With one tick of the kernel's clock to spare, so that the kernel never
  // ends it before the program does.
  EXPECT_NEAR(rest_ms, (start + 100'000'000'000 - *again) / 1e6 + 10, 1);
  EXPECT_EQ(arguments[1] & 0xFFFF, 1988u);
  source->cut();
  EXPECT_EQ(arguments.back(), 0u);
}

TEST(TonePlayerTest, StopDoesNotWaitForADeviceStillOpening) {
  auto recorder = std::make_shared<Recorder>();
  auto player = std::make_unique<TonePlayer>([recorder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return console::make_console_source([recorder](unsigned long argument) {
      recorder->add(static_cast<long>(argument));
      return 0;
    });
  });
  player->play_tone(600, 1.0f);
  const Clock::time_point start = Clock::now();
  player->stop_tone();
  EXPECT_LT(ms_since(start), 50);  // about 1 ms; generous for a loaded machine
  // Gone while its thread is still opening the device: the thread carries
  // on alone, and the dropped tone never sounds.
  player.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(recorder->events().empty());
}

TEST(TonePlayerTest, WithoutADeviceTheTonesKeepTheirTime) {
  auto recorder = std::make_shared<Recorder>();
  TonePlayer player([recorder] {
    recorder->opened();
    return std::unique_ptr<console::ToneSource>();
  });
  player.play_tone(600, 1.0f);
  // Once the first has begun, a second waits for it as for a real tone.
  std::this_thread::sleep_for(
      std::chrono::duration<double, std::milli>(10 - recorder->now_ms()));
  player.play_tone(600, 1.0f);
  EXPECT_GE(recorder->now_ms(), kToneMs - 1.8 - kEarlyMs);
  EXPECT_LE(recorder->now_ms(), kToneMs + kLateMs);
  player.stop_tone();
}

// Where no device can be there at all: no thread, no waiting, and the
// arguments are still checked.
TEST(TonePlayerTest, WithNoDeviceThereTheTonesCostNothing) {
  TonePlayer player{TonePlayer::SourceOpener{}};
  const Clock::time_point start = Clock::now();
  player.play_tone(600, 1.0f);
  player.play_tone(600, 1.0f);  // would wait for the first on a device
  player.stop_tone();
  EXPECT_LT(ms_since(start), 20);
  EXPECT_TRUE(player.idle());
  EXPECT_EQ(testing_support::failure_of([&] { player.play_tone(36, 1.0f); }),
            "Illegal function call");
}

// The give-back may come at any moment of the tone's thread (a signal, the
// end, a stop): once it has begun the thread sounds nothing more, and what
// it had begun to sound is silenced. Each trial is a process of its own,
// ended at once after the give-back as the program ends with its tone
// thread busy (or as a stop halts every thread); the speaker's events go
// through a pipe, and a bell event marks the end of the give-back.
// The console's tone as the speaker's events: KDMKTONE's argument is on or
// off, and so is the give-back's silencing call.
void write_tone_event(int fd, int value) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = value;
  [[maybe_unused]] const auto written = write(fd, &event, sizeof event);
}

std::shared_ptr<console::ToneSource> console_on_pipe(int fd) {
  return console::make_console_source(
      [fd](unsigned long argument) {
        write_tone_event(fd, argument != 0);
        return 0;
      },
      fd, [](int to) { write_tone_event(to, 0); });
}

std::shared_ptr<console::ToneSource> speaker_on_pipe(int fd) {
  return console::make_speaker_source(fd);
}

TEST(SpeakerGiveBackTest, NothingSoundsOnceTheGiveBackHasBegun) {
  struct Case {
    const char* name;
    void (*give_back)();
    std::shared_ptr<console::ToneSource> (*source)(int fd);
  };
  for (const Case c :
       {Case{"the end, speaker", console::give_back_everything,
             speaker_on_pipe},
        Case{"a stop, speaker", console::suspend_terminal, speaker_on_pipe},
        Case{"the end, console", console::give_back_everything,
             console_on_pipe},
        Case{"a stop, console", console::suspend_terminal, console_on_pipe}}) {
    for (int trial = 0; trial < 300; ++trial) {
      SCOPED_TRACE(std::string(c.name) + ", trial " + std::to_string(trial));
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(fds[0]);
        std::shared_ptr<console::ToneSource> speaker = c.source(fds[1]);
        static std::atomic<bool> ending{false};
        std::thread([speaker] {
          for (;;) {
            speaker->sound(1988, 1'000'000);
            // As a thread that the exit overtakes: it never cuts again.
            while (ending.load()) std::this_thread::yield();
            speaker->cut();
          }
        }).detach();
        // From a few microseconds to two milliseconds into the tones.
        std::this_thread::sleep_for(std::chrono::microseconds(trial * 7));
        ending.store(true);
        c.give_back();
        input_event bell{};
        bell.type = EV_SND;
        bell.code = SND_BELL;
        bell.value = 1;
        [[maybe_unused]] const auto written = write(fds[1], &bell, sizeof bell);
        std::_Exit(0);
      }
      close(fds[1]);
      std::vector<input_event> events;
      input_event event{};
      while (read(fds[0], &event, sizeof event) == sizeof event)
        events.push_back(event);
      close(fds[0]);
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      std::optional<long> last_tone;
      bool given_back = false;
      for (const input_event& e : events) {
        if (e.code == SND_BELL) given_back = true;
        if (e.code != SND_TONE) continue;
        last_tone = e.value;
        EXPECT_FALSE(given_back && e.value != 0)
            << "sounded after the give-back";
      }
      ASSERT_TRUE(given_back);
      EXPECT_EQ(last_tone.value_or(0), 0) << "the speaker was left sounding";
    }
  }
}

}  // namespace
