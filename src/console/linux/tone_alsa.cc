// The tone through the sound card: ALSA's default playback device, which
// desktop sound servers route to the user's speakers. The library is loaded
// at run time, so the program runs the same, and silently, on a machine that
// has no ALSA library or no sound card; its header only gives the types.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <vector>

#include "console/linux/tone_sources.h"
#include "console/tone_plan.h"
#include "console/tone_wave.h"

namespace console {

namespace {

constexpr int kRate = 48000;
// The device's buffer: room enough that a busy machine does not starve it.
constexpr unsigned kLatencyUs = 100'000;
// How far ahead of the clock the samples are handed over, and how often.
constexpr std::int64_t kLeadNs = 40'000'000;
constexpr std::int64_t kFeedEveryNs = 10'000'000;
// How long a tone's last samples may take to play out before the device is
// closed anyway.
constexpr std::int64_t kPlayOutNs = 500'000'000;
constexpr std::int64_t kChunkFrames = 1024;

// The library's entry points, looked up once. Never unloaded: a tone's
// thread that the program's exit leaves behind may still be inside it.
struct Alsa {
  decltype(&snd_lib_error_set_handler) error_set_handler;
  decltype(&snd_pcm_open) open;
  decltype(&snd_pcm_set_params) set_params;
  decltype(&snd_pcm_writei) writei;
  decltype(&snd_pcm_start) start;
  decltype(&snd_pcm_state) state;
  decltype(&snd_pcm_delay) delay;
  decltype(&snd_pcm_prepare) prepare;
  decltype(&snd_pcm_drop) drop;
  decltype(&snd_pcm_close) close;
};

// The failure report is the program's only diagnostic: the library's own
// messages (no card, no server) go nowhere.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {
}

template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

const Alsa* load_alsa() {
  void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // The first call hands the message over, the second frees it: this
    // thread may still be running when the program exits.
    dlerror();
    dlerror();
    return nullptr;
  }
  static Alsa alsa;
  const bool complete =
      look_up(library, "snd_lib_error_set_handler", alsa.error_set_handler) &&
      look_up(library, "snd_pcm_open", alsa.open) &&
      look_up(library, "snd_pcm_set_params", alsa.set_params) &&
      look_up(library, "snd_pcm_writei", alsa.writei) &&
      look_up(library, "snd_pcm_start", alsa.start) &&
      look_up(library, "snd_pcm_state", alsa.state) &&
      look_up(library, "snd_pcm_delay", alsa.delay) &&
      look_up(library, "snd_pcm_prepare", alsa.prepare) &&
      look_up(library, "snd_pcm_drop", alsa.drop) &&
      look_up(library, "snd_pcm_close", alsa.close);
  if (!complete) return nullptr;
  alsa.error_set_handler(ignore_alsa_message);
  return &alsa;
}

// Non-blocking, so that no call can hold up a cut.
snd_pcm_t* open_pcm(const Alsa& alsa) {
  snd_pcm_t* pcm = nullptr;
  if (alsa.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
    return nullptr;
  // Resampling allowed: the library converts where the device wants
  // another format. The samples' byte order is store_sample's.
  if (alsa.set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                      1, kRate, 1, kLatencyUs) < 0) {
    alsa.close(pcm);
    return nullptr;
  }
  return pcm;
}

// The stream is paced by the clock, a little ahead of it, rather than
// handed over whole: what the device holds is what a cut drops, and a tone
// cut short is cut short in what was sent as well as in what was heard.
// The device is closed once a tone has played out, which also lets the
// library's recording plugins write out their data.
class SoundCardSource : public ToneSource {
 public:
  SoundCardSource(const Alsa& alsa, snd_pcm_t* pcm) : alsa_(alsa), pcm_(pcm) {}
  ~SoundCardSource() override { release(); }

  void sound(std::uint16_t divisor, std::int64_t length_ns) override {
    const std::int64_t now = steady_now_ns();
    if (closing_) release();  // cut, and not yet closed: start afresh
    if (pcm_ == nullptr) {
      pcm_ = open_pcm(alsa_);
      if (pcm_ == nullptr) return;  // this tone stays silent
    }
    if (end_ == 0) start_ns_ = now;
    // Straight after the tone before; after a pause, with silence between.
    const std::int64_t first = std::max(end_, frames_at(now));
    tones_.push_back({first, ToneWave(tone_pitch_hz(divisor),
                                      frames_for(length_ns, kRate), kRate)});
    end_ = first + tones_.back().wave.frames();
    finishing_ = false;
    play_out_ns_ = 0;
  }

  void finish() override { finishing_ = true; }

  void cut() override {
    if (pcm_ != nullptr) alsa_.drop(pcm_);
    closing_ = true;
  }

  std::optional<std::int64_t> service(std::int64_t now_ns) override {
    if (pcm_ == nullptr) return std::nullopt;
    if (closing_) {
      release();
      return std::nullopt;
    }
    if (!feed(now_ns)) return std::nullopt;
    if (written_ < end_) return now_ns + kFeedEveryNs;
    // All handed over: the next tone, or the finish, comes from the thread.
    if (!finishing_) return std::nullopt;

    if (play_out_ns_ == 0) play_out_ns_ = now_ns + kPlayOutNs;
    snd_pcm_sframes_t queued = 0;
    const bool playing = alsa_.state(pcm_) == SND_PCM_STATE_RUNNING &&
                         alsa_.delay(pcm_, &queued) == 0 && queued > 0;
    if (playing && now_ns < play_out_ns_) return now_ns + kFeedEveryNs / 2;
    release();
    return std::nullopt;
  }

 private:
  struct Tone {
    std::int64_t first;  // its first frame in the stream
    ToneWave wave;
  };

  std::int64_t frames_at(std::int64_t now_ns) const {
    return end_ == 0 ? 0 : frames_for(now_ns - start_ns_, kRate);
  }

  // Hands over the samples due by `now_ns` plus the lead. False when the
  // device failed and was closed.
  bool feed(std::int64_t now_ns) {
    const std::int64_t due = std::min(end_, frames_at(now_ns + kLeadNs));
    bool restarted = false;
    while (written_ < due) {
      const std::int64_t count = std::min(due - written_, kChunkFrames);
      render(written_, count);
      const snd_pcm_sframes_t taken = alsa_.writei(
          pcm_, bytes_.data(), static_cast<snd_pcm_uframes_t>(count));
      if (taken == -EAGAIN) break;  // full: the rest at the next call
      if (taken == -EPIPE || taken == -ESTRPIPE) {
        // Starved or suspended: start again from the samples not yet taken,
        // counting the time from here. Once; a device that fails again at
        // once is given up.
        if (restarted || alsa_.prepare(pcm_) < 0) {
          release();
          return false;
        }
        restarted = true;
        start_ns_ = now_ns - written_ * 1'000'000'000 / kRate;
        continue;
      }
      if (taken < 0) {
        release();
        return false;
      }
      restarted = false;
      written_ += taken;
      if (alsa_.state(pcm_) == SND_PCM_STATE_PREPARED) alsa_.start(pcm_);
    }
    while (!tones_.empty() &&
           tones_.front().first + tones_.front().wave.frames() <= written_) {
      tones_.pop_front();
    }
    return true;
  }

  void render(std::int64_t first, std::int64_t count) {
    bytes_.assign(static_cast<std::size_t>(count) * kBytesPerSample, 0);
    for (const Tone& tone : tones_) {
      for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t frame = first + i - tone.first;
        if (frame >= 0 && frame < tone.wave.frames()) {
          store_sample(tone.wave.sample(frame),
                       &bytes_[static_cast<std::size_t>(i) * kBytesPerSample]);
        }
      }
    }
  }

  void release() {
    if (pcm_ != nullptr) {
      alsa_.drop(pcm_);
      alsa_.close(pcm_);
    }
    pcm_ = nullptr;
    tones_.clear();
    bytes_.clear();
    start_ns_ = written_ = end_ = play_out_ns_ = 0;
    finishing_ = closing_ = false;
  }

  const Alsa& alsa_;
  snd_pcm_t* pcm_;
  std::deque<Tone> tones_;
  std::vector<unsigned char> bytes_;  // the samples handed over, as stored
  std::int64_t start_ns_ = 0;         // when the stream's frame 0 was due
  std::int64_t written_ = 0;          // frames handed to the device
  std::int64_t end_ = 0;              // the frame where the tones handed in end
  std::int64_t play_out_ns_ = 0;  // when to stop waiting for the last frames
  bool finishing_ = false;
  bool closing_ = false;
};

}  // namespace

std::unique_ptr<ToneSource> open_sound_card_source() {
  static const Alsa* const alsa = load_alsa();
  if (alsa == nullptr) return nullptr;
  snd_pcm_t* pcm = open_pcm(*alsa);
  if (pcm == nullptr) return nullptr;
  return std::make_unique<SoundCardSource>(*alsa, pcm);
}

}  // namespace console
