// The tone on macOS: an audio queue of AudioToolbox playing the wave to the
// default output device. The framework is loaded at run time (its headers
// are not part of a cross build), from declarations of its documented C
// interface below; where it cannot be loaded or opened the tones are
// silences.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "console/posix/tone_devices.h"
#include "console/tone_plan.h"
#include "console/tone_wave.h"

namespace console {

namespace {

// From AudioToolbox's Audio Queue Services and CoreAudioTypes.
using OSStatus = std::int32_t;
struct OpaqueAudioQueue;
using AudioQueueRef = OpaqueAudioQueue*;
struct AudioStreamBasicDescription {
  double mSampleRate;
  std::uint32_t mFormatID;
  std::uint32_t mFormatFlags;
  std::uint32_t mBytesPerPacket;
  std::uint32_t mFramesPerPacket;
  std::uint32_t mBytesPerFrame;
  std::uint32_t mChannelsPerFrame;
  std::uint32_t mBitsPerChannel;
  std::uint32_t mReserved;
};
struct AudioStreamPacketDescription;
struct AudioQueueBuffer {
  const std::uint32_t mAudioDataBytesCapacity;
  void* const mAudioData;
  std::uint32_t mAudioDataByteSize;
  void* mUserData;
  const std::uint32_t mPacketDescriptionCapacity;
  AudioStreamPacketDescription* const mPacketDescriptions;
  std::uint32_t mPacketDescriptionCount;
};
using AudioQueueBufferRef = AudioQueueBuffer*;
using AudioQueueOutputCallback = void (*)(void* user_data, AudioQueueRef queue,
                                          AudioQueueBufferRef buffer);
struct AudioTimeStamp;
using Boolean = unsigned char;

constexpr std::uint32_t kAudioFormatLinearPCM = 0x6c70636d;  // 'lpcm'
constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;

struct AudioToolbox {
  OSStatus (*new_output)(const AudioStreamBasicDescription*,
                         AudioQueueOutputCallback, void*, void* run_loop,
                         void* run_loop_mode, std::uint32_t flags,
                         AudioQueueRef*);
  OSStatus (*allocate_buffer)(AudioQueueRef, std::uint32_t bytes,
                              AudioQueueBufferRef*);
  OSStatus (*enqueue_buffer)(AudioQueueRef, AudioQueueBufferRef,
                             std::uint32_t packet_count,
                             const AudioStreamPacketDescription*);
  OSStatus (*start)(AudioQueueRef, const AudioTimeStamp*);
  OSStatus (*stop)(AudioQueueRef, Boolean immediate);
  OSStatus (*dispose)(AudioQueueRef, Boolean immediate);
};

constexpr char kFramework[] =
    "/System/Library/Frameworks/AudioToolbox.framework/AudioToolbox";
// The framework's folder: its library itself lives in the system's shared
// cache, not on disk, since macOS 11.
constexpr char kFrameworkFolder[] =
    "/System/Library/Frameworks/AudioToolbox.framework";

template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

// Looked up once and never unloaded: a tone's thread that the program's
// exit leaves behind may still be inside it.
const AudioToolbox* load_audio_toolbox() {
  void* library = dlopen(kFramework, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  static AudioToolbox toolbox;
  const bool complete =
      look_up(library, "AudioQueueNewOutput", toolbox.new_output) &&
      look_up(library, "AudioQueueAllocateBuffer", toolbox.allocate_buffer) &&
      look_up(library, "AudioQueueEnqueueBuffer", toolbox.enqueue_buffer) &&
      look_up(library, "AudioQueueStart", toolbox.start) &&
      look_up(library, "AudioQueueStop", toolbox.stop) &&
      look_up(library, "AudioQueueDispose", toolbox.dispose);
  return complete ? &toolbox : nullptr;
}

constexpr int kRate = 48000;
constexpr std::int64_t kBufferFrames = 1024;  // 21 ms
constexpr int kBuffers = 4;
// While samples wait for a buffer to come back.
constexpr std::int64_t kFeedEveryNs = 10'000'000;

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
// back as they are played; a cut stops the queue at once, dropping what it
// holds. The queue runs from the first tone to the finish.
class AudioQueueSource final : public ToneSource {
 public:
  AudioQueueSource(const AudioToolbox& toolbox,
                   std::unique_ptr<FreeBuffers> free, AudioQueueRef queue,
                   std::vector<AudioQueueBufferRef> all)
      : toolbox_(toolbox),
        free_(std::move(free)),
        queue_(queue),
        all_(std::move(all)) {}
  ~AudioQueueSource() override { toolbox_.dispose(queue_, 1); }

  void sound(std::uint16_t divisor, std::int64_t length_ns) override {
    tones_.push_back(
        {ToneWave(tone_pitch_hz(divisor), frames_for(length_ns, kRate), kRate),
         0});
    finishing_ = false;
    feed();
  }

  void finish() override { finishing_ = true; }

  void cut() override {
    toolbox_.stop(queue_, 1);
    running_ = false;
    tones_.clear();
    // Stopped at once, the queue holds no buffer any more.
    std::lock_guard lock(free_->mutex);
    free_->buffers = all_;
  }

  std::optional<std::int64_t> service(std::int64_t now_ns) override {
    feed();
    if (!tones_.empty()) return now_ns + kFeedEveryNs;
    if (finishing_ && running_) {
      // Plays out what it holds, then stops.
      toolbox_.stop(queue_, 0);
      running_ = false;
    }
    return std::nullopt;
  }

 private:
  struct Tone {
    ToneWave wave;
    std::int64_t next;  // the next frame to hand over
  };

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
  std::unique_ptr<FreeBuffers> free_;  // its address is the queue's
  AudioQueueRef queue_;
  std::vector<AudioQueueBufferRef> all_;
  std::deque<Tone> tones_;
  bool running_ = false;
  bool finishing_ = false;
};

std::unique_ptr<ToneSource> open_audio_queue() {
  static const AudioToolbox* const toolbox = load_audio_toolbox();
  if (toolbox == nullptr) return nullptr;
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
  auto free = std::make_unique<FreeBuffers>();
  AudioQueueRef queue = nullptr;
  // No run loop: the queue calls back on a thread of its own.
  if (toolbox->new_output(&format, buffer_played, free.get(), nullptr, nullptr,
                          0, &queue) != 0)
    return nullptr;
  std::vector<AudioQueueBufferRef> all;
  for (int i = 0; i < kBuffers; ++i) {
    AudioQueueBufferRef buffer = nullptr;
    if (toolbox->allocate_buffer(queue,
                                 static_cast<std::uint32_t>(kBufferFrames * 2),
                                 &buffer) != 0) {
      toolbox->dispose(queue, 1);
      return nullptr;
    }
    all.push_back(buffer);
  }
  free->buffers = all;
  return std::make_unique<AudioQueueSource>(*toolbox, std::move(free), queue,
                                            std::move(all));
}

}  // namespace

// The one device here: AudioToolbox, where its framework is installed.
ToneDevices tone_devices_present(int) {
  return access(kFrameworkFolder, F_OK) == 0 ? ToneDevices::kAny
                                             : ToneDevices::kNone;
}

std::unique_ptr<ToneSource> open_tone_source(int terminal_fd, ToneDevices) {
  // The terminal is of no use for a tone here.
  if (terminal_fd >= 0) close(terminal_fd);
  return open_audio_queue();
}

}  // namespace console
