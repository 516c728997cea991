// The tone through waveOut's default device: the band-limited square wave
// handed over whole, which the device starts playing at once and which
// waveOutReset cuts at once (Beep would hold the caller for the whole tone
// and cannot be cut). Driven from the tone's own thread.
#include <windows.h>
// After windows.h, which it needs.
#include <mmsystem.h>

#include <cstdint>
#include <vector>

#include "console/tone_plan.h"
#include "console/tone_source.h"
#include "console/tone_wave.h"
#include "console/windows/windows_console.h"

namespace console {

namespace {

constexpr int kRate = 48000;
// How often the thread looks whether the device has played its samples out.
constexpr std::int64_t kCheckEveryNs = 10'000'000;

HWAVEOUT open_device() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = kRate;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 2;
  format.nAvgBytesPerSec = kRate * 2;
  HWAVEOUT device = nullptr;
  if (waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) !=
      MMSYSERR_NOERROR) {
    return nullptr;
  }
  return device;
}

// The device is closed once a tone has played out, so that it is not held
// for the rest of the run, and opened again for the next tone.
class WaveOutSource final : public ToneSource {
 public:
  explicit WaveOutSource(HWAVEOUT device) : device_(device) {}
  ~WaveOutSource() override {
    cut();
    close();
  }

  void sound(std::uint16_t divisor, std::int64_t length_ns) override {
    if (queued_) cut();
    if (device_ == nullptr) device_ = open_device();
    if (device_ == nullptr) return;  // this tone stays silent
    const ToneWave wave(tone_pitch_hz(divisor), frames_for(length_ns, kRate),
                        kRate);
    samples_.resize(static_cast<std::size_t>(wave.frames()));
    for (std::size_t i = 0; i < samples_.size(); ++i) {
      samples_[i] = wave.sample(static_cast<std::int64_t>(i));
    }
    header_ = {};
    header_.lpData = reinterpret_cast<LPSTR>(samples_.data());
    header_.dwBufferLength =
        static_cast<DWORD>(samples_.size() * sizeof(std::int16_t));
    if (waveOutPrepareHeader(device_, &header_, sizeof header_) !=
        MMSYSERR_NOERROR)
      return;
    queued_ =
        waveOutWrite(device_, &header_, sizeof header_) == MMSYSERR_NOERROR;
    if (!queued_) waveOutUnprepareHeader(device_, &header_, sizeof header_);
    finishing_ = false;
  }

  void finish() override { finishing_ = true; }

  void cut() override {
    if (device_ != nullptr) waveOutReset(device_);
    release_buffer();
    finishing_ = true;
  }

  std::optional<std::int64_t> service(std::int64_t now_ns) override {
    if (queued_ && (header_.dwFlags & WHDR_DONE) != 0) release_buffer();
    if (queued_) return now_ns + kCheckEveryNs;
    if (finishing_) close();
    return std::nullopt;
  }

 private:
  void release_buffer() {
    if (!queued_) return;
    waveOutUnprepareHeader(device_, &header_, sizeof header_);
    queued_ = false;
  }
  void close() {
    if (device_ != nullptr) waveOutClose(device_);
    device_ = nullptr;
  }

  HWAVEOUT device_;
  WAVEHDR header_{};
  std::vector<std::int16_t> samples_;
  bool queued_ = false;
  bool finishing_ = false;
};

}  // namespace

TonePlayer::SourceOpener wave_out_opener() {
  return []() -> std::unique_ptr<ToneSource> {
    const HWAVEOUT device = open_device();
    if (device == nullptr) return nullptr;
    return std::make_unique<WaveOutSource>(device);
  };
}

}  // namespace console
