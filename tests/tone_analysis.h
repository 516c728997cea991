// Measuring a recorded tone: the strength of one frequency in it, and the
// frequency where the fundamental peaks, to a few millihertz. A Hann window
// over the whole burst keeps the odd harmonics and the mirror image at the
// negative frequency from pulling the peak.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace tone_analysis {

// The samples of a raw recording: 16-bit little-endian, one channel.
inline std::vector<std::int16_t> samples_from_raw(const std::string& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>(bytes[2 * i]);
    const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
    samples[i] = static_cast<std::int16_t>(low | high << 8);
  }
  return samples;
}

// Amplitude of `frequency_hz` in `samples` at `rate`, in sample units.
inline double amplitude_at(const std::vector<std::int16_t>& samples,
                           double rate, double frequency_hz) {
  const double n = static_cast<double>(samples.size());
  double re = 0, im = 0, window_sum = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double window =
        0.5 - 0.5 * std::cos(2 * std::numbers::pi * (i + 0.5) / n);
    const double angle =
        2 * std::numbers::pi * frequency_hz * static_cast<double>(i) / rate;
    re += window * samples[i] * std::cos(angle);
    im -= window * samples[i] * std::sin(angle);
    window_sum += window;
  }
  return 2 * std::hypot(re, im) / window_sum;
}

// The frequency between `low_hz` and `high_hz` where the spectrum peaks: a
// coarse scan, then a golden-section search on the peak.
inline double peak_frequency(const std::vector<std::int16_t>& samples,
                             double rate, double low_hz, double high_hz) {
  double best = low_hz;
  const double step = 0.5;
  for (double f = low_hz; f <= high_hz; f += step) {
    if (amplitude_at(samples, rate, f) > amplitude_at(samples, rate, best))
      best = f;
  }
  double a = best - step, b = best + step;
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  while (b - a > 1e-4) {
    const double c = b - ratio * (b - a), d = a + ratio * (b - a);
    if (amplitude_at(samples, rate, c) > amplitude_at(samples, rate, d)) {
      b = d;
    } else {
      a = c;
    }
  }
  return (a + b) / 2;
}

}  // namespace tone_analysis
