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
  // x (1 - x^2/3! + x^4/5! - ... - x^18/19!) by Horner's rule.
  double sum = -1.0 / 121645100408832000;
  for (const double coefficient :
       {1.0 / 355687428096000, -1.0 / 1307674368000, 1.0 / 6227020800,
        -1.0 / 39916800, 1.0 / 362880, -1.0 / 5040, 1.0 / 120, -1.0 / 6, 1.0}) {
    sum = sum * x2 + coefficient;
  }
  return x * sum;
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
  for (int k = 1; k * frequency_hz < rate / 2.0; k += 2) {
    top_harmonic_ = k;
    inverses_.push_back(1.0 / k);
  }
  // Whole groups; the harmonics beyond the top weigh nothing.
  inverses_.resize((inverses_.size() + kLanes - 1) / kLanes * kLanes, 0.0);
}

std::int16_t ToneWave::sample(std::int64_t index) const {
  if (index < 0 || index >= frames_ || top_harmonic_ == 0) return 0;

  // The phase from the frame number itself, so that no error builds up over
  // a long tone.
  const double cycles = cycles_per_frame_ * static_cast<double>(index);
  // sin(k phase) for odd k in four interleaved chains, k = 8g + 1, 3, 5, 7
  // for group g, each by the recurrence s(k+8) = 2 cos(8 phase) s(k) -
  // s(k-8): four short chains instead of one long one, which would leave
  // the processor waiting on each step.
  const double s1 = sine_of_turns(cycles);
  const double c2 = 1 - 2 * s1 * s1;  // cos(2 phase)
  const double s3 = s1 * (2 * c2 + 1);
  const double s5 = 2 * c2 * s3 - s1;
  const double s7 = 2 * c2 * s5 - s3;
  const double c4 = 2 * c2 * c2 - 1;
  const double step = 2 * (2 * c4 * c4 - 1);  // 2 cos(8 phase)
  double current[kLanes] = {s1, s3, s5, s7};
  double previous[kLanes] = {-s7, -s5, -s3, -s1};  // sin(k - 8), odd
  double sums[kLanes] = {};
  for (std::size_t group = 0; group < inverses_.size(); group += kLanes) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      sums[lane] += current[lane] * inverses_[group + lane];
      const double following = step * current[lane] - previous[lane];
      previous[lane] = current[lane];
      current[lane] = following;
    }
  }
  const double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);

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
