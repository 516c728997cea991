// pause.exe's tone through wine's sound output into ALSA, whose default
// device, in the configuration the build writes, records into a raw file
// (16-bit mono at 48 kHz) over a device that discards. wine's sound layer
// reads that configuration from the Unix environment that the test program
// itself was started with, so the tests share one recording and run one at
// a time. wine keeps its stream going with silence around what a program
// plays, so the tone is what lies between the first and the last sample
// that is not silent.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../program_texts.h"
#include "../tone_analysis.h"
#include "run_pause_windows.h"

namespace {

constexpr double kRate = 48000;

using testing_support::countdown_text;
using testing_support::kBlanks;
using testing_support::PauseProcess;
using testing_support::read_file;
using testing_support::run_pause;
using testing_support::WindowsRun;

// Where the build's ALSA configuration records.
std::string recording_path() {
  return testing_support::windows_path(TONE_RECORDING);
}

// The recorded samples from the first to the last that is not silent.
std::vector<std::int16_t> recorded_tone(const std::string& path) {
  const std::vector<std::int16_t> samples =
      tone_analysis::samples_from_raw(read_file(path));
  const auto sounding = [](std::int16_t sample) { return sample != 0; };
  const auto first = std::find_if(samples.begin(), samples.end(), sounding);
  const auto last =
      std::find_if(samples.rbegin(), samples.rend(), sounding).base();
  if (first >= last) return {};
  return {first, last};
}

class WindowsToneTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteFileA(recording_path().c_str()); }
  void TearDown() override { DeleteFileA(recording_path().c_str()); }
  WindowsRun run(const std::string& argument) {
    return run_pause({.arguments = {argument}});
  }
};

TEST_F(WindowsToneTest, RecordsTheCommandsTone) {
  // "00": a one-second countdown, long past the tone.
  const WindowsRun pause = run("00");
  EXPECT_EQ(pause.status, 0u);
  EXPECT_EQ(pause.output, "\r\n" + countdown_text(0) + kBlanks + "\r\n");

  const std::vector<std::int16_t> samples = recorded_tone(recording_path());
  ASSERT_GT(samples.size(), 1000u);
  // The fades' outermost samples may round to silence.
  const double length_ms = samples.size() / kRate * 1000;
  EXPECT_NEAR(length_ms, 56.64, 0.1);
  const double pitch = tone_analysis::peak_frequency(samples, kRate, 580, 620);
  EXPECT_NEAR(pitch, 600.19, 0.05);
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  EXPECT_GT(*low, -16384);  // no clipping, far from it
  EXPECT_LT(*high, 16384);
  RecordProperty("length_ms", std::to_string(length_ms));
  RecordProperty("pitch_hz", std::to_string(pitch));
}

TEST_F(WindowsToneTest, TheToneStopsBeforeTheFailureReportsKeyRequest) {
  // The report is written at once, within the tone's time, and the program
  // then waits for a key: a tone left sounding would play out whole while
  // it waits, long before this test answers.
  const HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) GTEST_FAIL() << "no console";
  FlushConsoleInputBuffer(input);
  PauseProcess pause({.arguments = {"32768"}, .on_console = true});
  Sleep(1500);
  EXPECT_TRUE(pause.running());
  const std::size_t length = recorded_tone(recording_path()).size();
  RecordProperty("recorded_samples", std::to_string(length));
  EXPECT_LT(length, 2400u);  // 50 ms of the tone's 56.64

  INPUT_RECORD key{};
  key.EventType = KEY_EVENT;
  key.Event.KeyEvent = {.bKeyDown = TRUE,
                        .wRepeatCount = 1,
                        .wVirtualKeyCode = 'X',
                        .wVirtualScanCode = 45,
                        .uChar = {.UnicodeChar = L'x'},
                        .dwControlKeyState = 0};
  DWORD written = 0;
  WriteConsoleInputW(input, &key, 1, &written);
  EXPECT_EQ(pause.finish().status, 1u);
  CloseHandle(input);
}

}  // namespace
