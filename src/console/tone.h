// The start-up tone, sounded in the background.
#pragma once

#include <cstdint>
#include <memory>

namespace console {

class TonePlayer {
 public:
  // `terminal_fd` is the program's own terminal, or -1 when it has none.
  explicit TonePlayer(int terminal_fd);
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // Returns at once; the tone sounds while the caller goes on. Fails with
  // "Illegal function call" or "Overflow" for arguments out of range.
  void play_tone(std::int16_t frequency_hz, float duration_ticks);
  // Silences the tone at once and drops queued ones; harmless when silent.
  void stop_tone();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace console
