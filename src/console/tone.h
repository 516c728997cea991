// The start-up tone, sounded in the background.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace console {

class ToneSource;

class TonePlayer {
 public:
  // Opens the tone's device on the tone's own thread when the first tone is
  // due; null means silence. An empty opener means that no device can be
  // there at all: the tones are silences, and cost no thread.
  using SourceOpener = std::function<std::unique_ptr<ToneSource>()>;

  // POSIX builds: `terminal_fd` is the program's own terminal, or -1 when
  // it has none. On Linux the device is the first that works of the PC
  // speaker, the virtual console (when the terminal is one) and the sound
  // card; where none of them can be there (most servers, CI, containers),
  // none. On macOS it is the default output device, through AudioToolbox.
  explicit TonePlayer(int terminal_fd);
  // With a device of the caller's choosing, as tests do.
  explicit TonePlayer(SourceOpener open_source);
  // Silences the tone; a device still busy is left to finish on its own.
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  // Returns at once; the tone sounds while the caller goes on. Fails with
  // "Illegal function call" or "Overflow" for arguments out of range. Waits
  // only when tones are already queued, until at most one waits and the
  // sounding one has at most one tone step left.
  void play_tone(std::int16_t frequency_hz, float duration_ticks);
  // Silences the tone at once and drops queued ones; harmless when silent.
  // Holds the caller up for a millisecond at most, even while the device is
  // still opening.
  void stop_tone();
  // Whether the tone's thread is idle, outside every device call, so that
  // the process's exit cannot tear a library down under it.
  bool idle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace console
