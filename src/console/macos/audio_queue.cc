#include "console/macos/audio_queue.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "console/tone_plan.h"
#include "console/tone_wave.h"

namespace console::audio_queue {

namespace {

// The buffers the queue has given back, filled by its own thread.
struct FreeBuffers {
  std::mutex mutex;
  std::vector<AudioQueueBufferRef> buffers;
};

void buffer_played(void* user_data, AudioQueueRef, AudioQueueBufferRef buffer) {
  auto& free = *static_cast<FreeBuffers*>(user_data);
  std::lock_guard lock(free.mutex);
  if (std::find(free.buffers.begin(), free.buffers.end(), buffer) ==
      free.buffers.end())
    free.buffers.push_back(buffer);
}

// The tones go into the queue one after the other, in buffers that come
// back as they are played; a cut disposes of the queue at once, dropping
// what it holds.
class AudioQueueSource final : public ToneSource {
 public:
  explicit AudioQueueSource(const AudioToolbox& toolbox) : toolbox_(toolbox) {}
  ~AudioQueueSource() override { close(); }
  AudioQueueSource(const AudioQueueSource&) = delete;
  AudioQueueSource& operator=(const AudioQueueSource&) = delete;

  // Makes the queue and its buffers; false where the system refuses.
  bool open() {
    const AudioStreamBasicDescription format{
        .mSampleRate = kRate,
        .mFormatID = kAudioFormatLinearPCM,
        .mFormatFlags =
            kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked,
        .mBytesPerPacket = sizeof(std::int16_t),
        .mFramesPerPacket = 1,
        .mBytesPerFrame = sizeof(std::int16_t),
        .mChannelsPerFrame = 1,
        .mBitsPerChannel = 16,
        .mReserved = 0};
    // No run loop: the queue calls back on a thread of its own.
    AudioQueueRef queue = nullptr;
    if (toolbox_.new_output(&format, buffer_played, free_.get(), nullptr,
                            nullptr, 0, &queue) != 0)
      return false;
    queue_ = queue;
    std::vector<AudioQueueBufferRef> all;
    for (int i = 0; i < kBuffers; ++i) {
      AudioQueueBufferRef buffer = nullptr;
      if (toolbox_.allocate_buffer(
              queue_, static_cast<std::uint32_t>(kBufferFrames * 2), &buffer) !=
          0) {
        close();
        return false;
      }
      all.push_back(buffer);
    }
    std::lock_guard lock(free_->mutex);
    free_->buffers = all;
    return true;
  }

  void sound(std::uint16_t divisor, std::int64_t length_ns) override {
    if (queue_ == nullptr && !open()) return;  // this tone stays silent
    tones_.push_back(
        {ToneWave(tone_pitch_hz(divisor), frames_for(length_ns, kRate), kRate),
         0});
    finishing_ = false;
    played_out_at_.reset();
    feed();
  }

  void finish() override { finishing_ = true; }

  void cut() override {
    tones_.clear();
    close();
  }

  std::optional<std::int64_t> service(std::int64_t now_ns) override {
    if (queue_ == nullptr) return std::nullopt;
    feed();
    if (!tones_.empty()) return now_ns + kFeedEveryNs;
    if (!finishing_) return std::nullopt;
    // Plays out what it holds, then goes.
    if (!all_back()) return now_ns + kFeedEveryNs;
    if (!played_out_at_) played_out_at_ = now_ns + kPlayOutNs;
    if (now_ns < *played_out_at_) return *played_out_at_;
    close();
    return std::nullopt;
  }

 private:
  struct Tone {
    ToneWave wave;
    std::int64_t next;  // the next frame to hand over
  };

  void close() {
    if (queue_ == nullptr) return;
    // Immediate: the queue stops at once and calls back no more.
    toolbox_.dispose(queue_, 1);
    queue_ = nullptr;
    running_ = false;
    std::lock_guard lock(free_->mutex);
    free_->buffers.clear();
  }

  bool all_back() {
    std::lock_guard lock(free_->mutex);
    return free_->buffers.size() == static_cast<std::size_t>(kBuffers);
  }

  AudioQueueBufferRef take_free() {
    std::lock_guard lock(free_->mutex);
    if (free_->buffers.empty()) return nullptr;
    AudioQueueBufferRef buffer = free_->buffers.back();
    free_->buffers.pop_back();
    return buffer;
  }

  void give_back(AudioQueueBufferRef buffer) {
    std::lock_guard lock(free_->mutex);
    free_->buffers.push_back(buffer);
  }

  void feed() {
    while (!tones_.empty()) {
      AudioQueueBufferRef buffer = take_free();
      if (buffer == nullptr) return;
      auto* samples = static_cast<std::int16_t*>(buffer->mAudioData);
      std::int64_t count = 0;
      while (count < kBufferFrames && !tones_.empty()) {
        Tone& tone = tones_.front();
        while (count < kBufferFrames && tone.next < tone.wave.frames())
          samples[count++] = tone.wave.sample(tone.next++);
        if (tone.next >= tone.wave.frames()) tones_.pop_front();
      }
      buffer->mAudioDataByteSize =
          static_cast<std::uint32_t>(count * sizeof(std::int16_t));
      if (count == 0 ||
          toolbox_.enqueue_buffer(queue_, buffer, 0, nullptr) != 0) {
        give_back(buffer);
        if (count == 0) continue;
        tones_.clear();  // the device refuses: the rest is silence
        return;
      }
      if (!running_) running_ = toolbox_.start(queue_, nullptr) == 0;
    }
  }

  const AudioToolbox& toolbox_;
  // Its address is the queue's user data.
  std::unique_ptr<FreeBuffers> free_ = std::make_unique<FreeBuffers>();
  AudioQueueRef queue_ = nullptr;
  std::deque<Tone> tones_;
  bool running_ = false;
  bool finishing_ = false;
  // When the last buffer, handed back, has left the device too.
  std::optional<std::int64_t> played_out_at_;
};

}  // namespace

std::unique_ptr<ToneSource> make_source(const AudioToolbox& toolbox) {
  auto source = std::make_unique<AudioQueueSource>(toolbox);
  if (!source->open()) return nullptr;
  return source;
}

}  // namespace console::audio_queue
