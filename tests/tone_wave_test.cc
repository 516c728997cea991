#include "console/tone_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/tone_plan.h"
#include "tone_analysis.h"

namespace {

using tone_analysis::amplitude_at;

constexpr int kRate = 48000;

std::vector<std::int16_t> render(const console::ToneWave& wave) {
  std::vector<std::int16_t> samples;
  for (std::int64_t i = 0; i < wave.frames(); ++i)
    samples.push_back(wave.sample(i));
  return samples;
}

int peak(const std::vector<std::int16_t>& samples) {
  int top = 0;
  for (const std::int16_t s : samples) top = std::max(top, std::abs(int{s}));
  return top;
}

TEST(ToneWaveTest, TheCommandsToneAtAModerateLevelFadedAtBothEnds) {
  const double pitch = console::tone_pitch_hz(1988);
  const std::int64_t frames =
      console::frames_for(console::tone_length_ns(33), kRate);
  EXPECT_EQ(frames, 2719);  // 56.65 ms
  const console::ToneWave wave(pitch, frames, kRate);
  const std::vector<std::int16_t> samples = render(wave);

  // Well below full scale, ringing included.
  EXPECT_GT(peak(samples), 0.2 * 32767);
  EXPECT_LT(peak(samples), 0.3 * 32767);
  // Starts and ends near zero, and takes the 2 ms fade to swell: half-way
  // through it (1 ms, 48 frames) the level is still at half.
  const auto first = [&](int n) {
    return std::vector<std::int16_t>(samples.begin(), samples.begin() + n);
  };
  const auto last = [&](int n) {
    return std::vector<std::int16_t>(samples.end() - n, samples.end());
  };
  EXPECT_LT(peak(first(3)), 0.01 * peak(samples));
  EXPECT_LT(peak(last(3)), 0.01 * peak(samples));
  EXPECT_LT(peak(first(48)), 0.55 * peak(samples));
  EXPECT_LT(peak(last(48)), 0.55 * peak(samples));
  EXPECT_EQ(wave.sample(-1), 0);
  EXPECT_EQ(wave.sample(frames), 0);

  EXPECT_NEAR(tone_analysis::peak_frequency(samples, kRate, 580, 620), pitch,
              0.01);
}

TEST(ToneWaveTest, OddHarmonicsBelowHalfTheRateOnly) {
  const double pitch = console::tone_pitch_hz(1988);
  const std::vector<std::int16_t> samples =
      render(console::ToneWave(pitch, kRate / 4, kRate));
  const double fundamental = amplitude_at(samples, kRate, pitch);
  // A square wave: the odd harmonics at 1/k, no even ones.
  EXPECT_NEAR(amplitude_at(samples, kRate, 3 * pitch) / fundamental, 1.0 / 3,
              0.01);
  EXPECT_NEAR(amplitude_at(samples, kRate, 39 * pitch) / fundamental, 1.0 / 39,
              0.005);
  EXPECT_LT(amplitude_at(samples, kRate, 2 * pitch) / fundamental, 0.001);
  // The 41st harmonic lies above 24 kHz; a naive square wave folds it back
  // to 48000 - 41 * pitch.
  EXPECT_LT(amplitude_at(samples, kRate, kRate - 41 * pitch) / fundamental,
            0.001);
}

TEST(ToneWaveTest, APitchAboveHalfTheRateIsSilent) {
  const console::ToneWave wave(console::tone_pitch_hz(console::kSilenceDivisor),
                               2719, kRate);
  EXPECT_EQ(peak(render(wave)), 0);
}

// The bytes handed to the sound card, in the order it is told, on a
// processor of either order; and the same samples again when read back as
// a recording of that format is.
TEST(ToneWaveTest, SamplesAreStoredLittleEndian) {
  struct Case {
    std::int16_t sample;
    unsigned char low, high;
  };
  for (const Case& c : {Case{0, 0x00, 0x00}, Case{0x1234, 0x34, 0x12},
                        Case{-2, 0xfe, 0xff}, Case{32767, 0xff, 0x7f},
                        Case{-32768, 0x00, 0x80}, Case{0x00ff, 0xff, 0x00}}) {
    unsigned char bytes[console::kBytesPerSample] = {};
    console::store_sample(c.sample, bytes);
    EXPECT_EQ(bytes[0], c.low) << c.sample;
    EXPECT_EQ(bytes[1], c.high) << c.sample;
  }

  const std::vector<std::int16_t> samples =
      render(console::ToneWave(console::tone_pitch_hz(1988), 2719, kRate));
  std::string stream(samples.size() * console::kBytesPerSample, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    console::store_sample(samples[i],
                          reinterpret_cast<unsigned char*>(
                              &stream[i * console::kBytesPerSample]));
  }
  EXPECT_EQ(tone_analysis::samples_from_raw(stream), samples);
}

}  // namespace
