// The tone on an audio queue of AudioToolbox, through a table of the
// framework's functions: tone_audio.cc loads the framework's own, tests
// put recording ones in their place. Declared from the framework's
// documented C interface (Audio Queue Services, CoreAudioTypes), since a
// cross build has no SDK headers.
#pragma once

#include <cstdint>
#include <memory>

#include "console/tone_source.h"

namespace console::audio_queue {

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

inline constexpr std::uint32_t kAudioFormatLinearPCM = 0x6c70636d;  // 'lpcm'
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 1u << 3;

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
  OSStatus (*dispose)(AudioQueueRef, Boolean immediate);
};

// The queue's format: 16-bit mono at this rate, in buffers of this many
// frames.
inline constexpr int kRate = 48000;
inline constexpr std::int64_t kBufferFrames = 1024;  // 21 ms
inline constexpr int kBuffers = 4;
// While samples wait for a buffer to come back, or the last ones to leave
// the device.
inline constexpr std::int64_t kFeedEveryNs = 10'000'000;
// How long the device is given to play out the last buffer once the queue
// has handed it back, before the queue is disposed of.
inline constexpr std::int64_t kPlayOutNs = 50'000'000;

// A queue is made at the first tone and disposed of once the tones have
// played out (or at a cut), on the tone's thread, which stays busy until
// then: the program's exit never races the disposal. The next tone makes a
// new queue. Null where no queue can be made now.
std::unique_ptr<ToneSource> make_source(const AudioToolbox& toolbox);

}  // namespace console::audio_queue
