#include "console/tone_wave.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace console {

ToneWave::ToneWave(double frequency_hz, std::int64_t frames, int rate)
    : cycles_per_frame_(frequency_hz / rate),
      frames_(std::max<std::int64_t>(frames, 0)),
      fade_frames_(std::min(frames_for(kToneFadeNs, rate), frames_ / 2)),
      top_harmonic_(0) {
  for (int k = 1; k * frequency_hz < rate / 2.0; k += 2) top_harmonic_ = k;
}

std::int16_t ToneWave::sample(std::int64_t index) const {
  if (index < 0 || index >= frames_ || top_harmonic_ == 0) return 0;

  // The phase from the frame number itself, so that no error builds up over
  // a long tone.
  const double cycles = cycles_per_frame_ * static_cast<double>(index);
  const double phase = 2 * std::numbers::pi * (cycles - std::floor(cycles));
  // sin(k phase) for odd k by the recurrence s(k+2) = 2 cos(2 phase) s(k) -
  // s(k-2).
  const double step = 2 * std::cos(2 * phase);
  double previous = -std::sin(phase);  // sin(-phase)
  double current = std::sin(phase);
  double sum = 0;
  for (int k = 1; k <= top_harmonic_; k += 2) {
    sum += current / k;
    const double following = step * current - previous;
    previous = current;
    current = following;
  }

  double gain = 1;
  const std::int64_t from_edge = std::min(index, frames_ - 1 - index);
  if (from_edge < fade_frames_) {
    gain = 0.5 - 0.5 * std::cos(std::numbers::pi *
                                (static_cast<double>(from_edge) + 0.5) /
                                static_cast<double>(fade_frames_));
  }
  const double value = kToneLevel * 32767 * 4 / std::numbers::pi * sum * gain;
  return static_cast<std::int16_t>(std::lround(value));
}

}  // namespace console
