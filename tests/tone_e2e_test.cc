// The built binary's tone through the real ALSA library, with ALSA given a
// configuration whose default device records into a raw file (16-bit mono
// at 48 kHz) over a device that discards. Each child runs in a session of
// its own, so it has no terminal: the sound card is the only device left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/linux/tone_sources.h"
#include "program_texts.h"
#include "run_pause.h"
#include "tone_analysis.h"

namespace {

constexpr double kRate = 48000;

using testing_support::countdown_text;
using testing_support::kBlanks;
using testing_support::PauseRun;
using testing_support::read_file;
using testing_support::temp_path;
using testing_support::write_file;

PauseRun run_pause(const std::string& argument,
                   const std::vector<std::string>& environment) {
  return testing_support::run_pause(
      {.arguments = {argument}, .environment = environment});
}

// An ALSA configuration whose default device records into `recording`.
std::string recording_config(const std::string& recording) {
  return "pcm.!default {\n"
         "  type plug\n"
         "  slave {\n"
         "    pcm { type file slave.pcm { type null } file \"" +
         recording +
         "\" format raw }\n"
         "    format S16_LE\n"
         "    rate 48000\n"
         "    channels 1\n"
         "  }\n"
         "}\n";
}

std::vector<std::int16_t> read_samples(const std::string& path) {
  return tone_analysis::samples_from_raw(read_file(path));
}

bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

class SoundCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A PC speaker that this user may write would be chosen first.
    if (console::open_speaker_source())
      GTEST_SKIP() << "a PC speaker takes the tone";
    write_file(config_, recording_config(recording_));
  }
  void TearDown() override {
    unlink(config_.c_str());
    unlink(recording_.c_str());
  }

  const std::string recording_ = temp_path("rec") + ".raw";
  const std::string config_ = temp_path("rec") + ".conf";
};

TEST_F(SoundCardTest, RecordsTheCommandsTone) {
  // "00": a one-second countdown, long past the tone.
  const PauseRun run = run_pause("00", {"ALSA_CONFIG_PATH=" + config_});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output, "\r\n" + countdown_text(0) + kBlanks + "\r\n");

  const std::vector<std::int16_t> samples = read_samples(recording_);
  const double length_ms = samples.size() / kRate * 1000;
  EXPECT_NEAR(length_ms, 56.64, 0.1);
  ASSERT_GT(samples.size(), 1000u);
  EXPECT_NEAR(tone_analysis::peak_frequency(samples, kRate, 580, 620), 600.19,
              0.05);
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  EXPECT_GT(*low, -16384);  // no clipping, far from it
  EXPECT_LT(*high, 16384);
  RecordProperty("length_ms", std::to_string(length_ms));
  RecordProperty("pitch_hz", std::to_string(tone_analysis::peak_frequency(
                                 samples, kRate, 580, 620)));
}

TEST_F(SoundCardTest, AnEarlyEndCutsTheToneShort) {
  // A negative delay ends at once, within the tone's time.
  const PauseRun run = run_pause("-5", {"ALSA_CONFIG_PATH=" + config_});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_LT(read_samples(recording_).size(), 2719u);  // none at all counts too
}

TEST_F(SoundCardTest, SilentAndQuietWithoutAUsableLibrary) {
  // A library that does not load: the recording configuration is there,
  // so a library found elsewhere after all would record the tone.
  const std::string directory = temp_path("lib");
  mkdir(directory.c_str(), 0700);
  write_file(directory + "/libasound.so.2", std::string(4096, '\x55'));
  const PauseRun run = run_pause(
      "00", {"ALSA_CONFIG_PATH=" + config_, "LD_LIBRARY_PATH=" + directory});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.output, "\r\n" + countdown_text(0) + kBlanks + "\r\n");
  EXPECT_FALSE(exists(recording_));
  unlink((directory + "/libasound.so.2").c_str());
  rmdir(directory.c_str());
}

TEST_F(SoundCardTest, SilentAndQuietWhenTheDeviceFailsToOpen) {
  struct Case {
    std::string what, config;
  };
  const Case cases[] = {
      {"no such card", "pcm.!default { type hw card 7 }\n"},
      {"no default device", "pcm.other { type null }\n"},
      {"a broken file", "pcm.!default { type\n"},
  };
  for (const Case& c : cases) {
    write_file(config_, c.config);
    const PauseRun run = run_pause("00", {"ALSA_CONFIG_PATH=" + config_});
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.errors, "") << c.what;
    EXPECT_EQ(run.output, "\r\n" + countdown_text(0) + kBlanks + "\r\n")
        << c.what;
  }
}

}  // namespace
