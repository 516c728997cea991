// How long play_tone and stop_tone hold their caller up. play_tone only
// hands the request to the tone's thread; stop_tone waits a millisecond at
// most for the thread to confirm the cut. Each run uses a new player, so the
// first play_tone also starts the thread. The device is the one the program
// would choose here: run with ALSA_CONFIG_PATH naming a configuration to
// try another, e.g. a recording one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "console/tone.h"
#include "console/tone_source.h"

namespace {

using Clock = std::chrono::steady_clock;
using console::TonePlayer;

double us_taken(const std::function<void()>& call) {
  const Clock::time_point start = Clock::now();
  call();
  return std::chrono::duration<double, std::micro>(Clock::now() - start)
      .count();
}

void report(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  std::printf("%-48s median %8.1f us   worst %8.1f us\n", what,
              us[us.size() / 2], us.back());
}

void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  std::vector<double> play, stop_opening, stop_sounding, stop_after, stop_slow;
  for (int i = 0; i < runs; ++i) {
    {
      TonePlayer player(-1);
      play.push_back(us_taken([&] { player.play_tone(600, 1.0f); }));
      stop_opening.push_back(us_taken([&] { player.stop_tone(); }));
    }
    {
      TonePlayer player(-1);
      player.play_tone(600, 1.0f);
      sleep_ms(30);
      stop_sounding.push_back(us_taken([&] { player.stop_tone(); }));
    }
    {
      TonePlayer player(-1);
      player.play_tone(600, 1.0f);
      sleep_ms(150);
      stop_after.push_back(us_taken([&] { player.stop_tone(); }));
    }
    {
      // A device that takes 200 ms to open, as a sound server may.
      TonePlayer player([] {
        sleep_ms(200);
        return std::unique_ptr<console::ToneSource>();
      });
      player.play_tone(600, 1.0f);
      sleep_ms(5);  // the thread is inside the opening now
      stop_slow.push_back(us_taken([&] { player.stop_tone(); }));
    }
  }
  std::printf("%d runs\n", runs);
  report("play_tone(600, 1), first call of a new player", play);
  report("stop_tone right after, thread starting", stop_opening);
  report("stop_tone 30 ms into the tone", stop_sounding);
  report("stop_tone after the tone", stop_after);
  report("stop_tone 5 ms in, device taking 200 ms to open", stop_slow);
  sleep_ms(300);  // let the slow openers finish before the exit
  return 0;
}
