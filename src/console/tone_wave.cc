#include "console/tone_wave.h"

#include <algorithm>
#include <numbers>

namespace console {

namespace {

// sin(2 pi turns), from a Taylor polynomial on a quarter turn: error below
// 1e-13, far finer than a 16-bit sample. Plain arithmetic, so that the
// program loads no maths library for its few sines.
double sine_of_turns(double turns) {
  // Into [-0.5, 0.5), then folded into [-0.25, 0.25] by sin(pi - x) = sin x.
  turns -= static_cast<double>(static_cast<std::int64_t>(turns));
  if (turns >= 0.5) turns -= 1;
  if (turns < -0.5) turns += 1;
  if (turns > 0.25) turns = 0.5 - turns;
  if (turns < -0.25) turns = -0.5 - turns;
  const double x = 2 * std::numbers::pi * turns;
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int n = 3; n <= 19; n += 2) {
    term *= -x2 / ((n - 1) * n);
    sum += term;
  }
  return sum;
}

double cosine_of_turns(double turns) { return sine_of_turns(turns + 0.25); }

// To the nearest whole number, halves away from zero.
std::int64_t rounded(double value) {
  return value < 0 ? -static_cast<std::int64_t>(0.5 - value)
                   : static_cast<std::int64_t>(value + 0.5);
}

}  // namespace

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
  // sin(k phase) for odd k by the recurrence s(k+2) = 2 cos(2 phase) s(k) -
  // s(k-2).
  const double step = 2 * cosine_of_turns(2 * cycles);
  double current = sine_of_turns(cycles);
  double previous = -current;  // sin(-phase)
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
    gain = 0.5 - 0.5 * cosine_of_turns((static_cast<double>(from_edge) + 0.5) /
                                       static_cast<double>(2 * fade_frames_));
  }
  const double value = kToneLevel * 32767 * 4 / std::numbers::pi * sum * gain;
  return static_cast<std::int16_t>(rounded(value));
}

}  // namespace console
