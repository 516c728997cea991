// A tone as a sound card plays it. Plain arithmetic: the sound card's layer
// only copies the samples out.
#pragma once

#include <cstdint>
#include <vector>

namespace console {

// The square wave's level, as a fraction of full scale. Its ringing at each
// edge peaks about 18% higher, still far from clipping.
inline constexpr double kToneLevel = 0.2;
// Each end of the tone fades over this long, so that it starts and stops
// without a click.
inline constexpr std::int64_t kToneFadeNs = 2'000'000;

// Frames in `length_ns` at `rate` frames per second, to the nearest frame.
constexpr std::int64_t frames_for(std::int64_t length_ns, int rate) {
  return (length_ns * rate + 500'000'000) / 1'000'000'000;
}

// The sound card is told its samples are 16-bit little-endian (ALSA's
// S16_LE) on every processor: each one as its two bytes in that order,
// whatever order the processor keeps its own numbers in.
inline constexpr int kBytesPerSample = 2;
constexpr void store_sample(std::int16_t sample, unsigned char* bytes) {
  const auto bits = static_cast<std::uint16_t>(sample);
  bytes[0] = static_cast<unsigned char>(bits & 0xff);
  bytes[1] = static_cast<unsigned char>(bits >> 8);
}

// The speaker's square wave at `frequency_hz`, `frames` long: the sum of its
// odd harmonics below half the sample rate (a plain square wave would alias
// into a rough buzz), with raised-cosine fades at both ends. A pitch at or
// above half the rate has no harmonic left and is a silence.
class ToneWave {
 public:
  ToneWave(double frequency_hz, std::int64_t frames, int rate);

  std::int64_t frames() const { return frames_; }
  // 16-bit signed sample of frame `index`; 0 outside the tone.
  std::int16_t sample(std::int64_t index) const;

 private:
  double cycles_per_frame_;
  std::int64_t frames_;
  std::int64_t fade_frames_;
  int top_harmonic_;  // the highest odd harmonic below half the rate; 0: none
  // The harmonics are summed in this many interleaved chains.
  static constexpr std::size_t kLanes = 4;
  // 1/k for each odd harmonic k up to top_harmonic_, then 0 up to a whole
  // number of chains' steps: a multiplication a harmonic and frame, where
  // a division would cost the most of a frame.
  std::vector<double> inverses_;
};

}  // namespace console
