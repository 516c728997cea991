// macOS's tone on an audio queue, through a recording AudioToolbox: what
// the queue is fed, and that it is disposed of once the tone has played
// out, or at once at a cut, and never while it still plays.
#include "console/macos/audio_queue.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "console/tone_plan.h"
#include "console/tone_wave.h"
#include "gtest/gtest.h"

namespace console::audio_queue {
namespace {

// What the framework was asked, and the queue's buffers, which the test
// plays (hands back through the queue's callback) when it chooses.
struct Framework {
  int queues_made = 0;
  int queues_disposed = 0;
  int starts = 0;
  bool refuse_enqueue = false;
  AudioQueueOutputCallback callback = nullptr;
  void* user_data = nullptr;
  std::vector<std::unique_ptr<std::int16_t[]>> memory;
  std::vector<std::unique_ptr<AudioQueueBuffer>> buffers;
  std::vector<AudioQueueBufferRef> enqueued;
  std::int64_t frames_enqueued = 0;
  bool open() const { return queues_made > queues_disposed; }

  // The queue plays every buffer it holds.
  void play_all() {
    std::vector<AudioQueueBufferRef> played;
    played.swap(enqueued);
    for (AudioQueueBufferRef buffer : played)
      callback(user_data, nullptr, buffer);
  }
};
Framework* g_framework = nullptr;

OSStatus fake_new_output(const AudioStreamBasicDescription* format,
                         AudioQueueOutputCallback callback, void* user_data,
                         void*, void*, std::uint32_t, AudioQueueRef* queue) {
  EXPECT_EQ(format->mSampleRate, kRate);
  EXPECT_EQ(format->mBitsPerChannel, 16u);
  g_framework->callback = callback;
  g_framework->user_data = user_data;
  ++g_framework->queues_made;
  *queue = reinterpret_cast<AudioQueueRef>(g_framework);
  return 0;
}
OSStatus fake_allocate(AudioQueueRef, std::uint32_t bytes,
                       AudioQueueBufferRef* buffer) {
  auto& memory = g_framework->memory.emplace_back(
      std::make_unique<std::int16_t[]>(bytes / 2));
  g_framework->buffers.push_back(std::unique_ptr<AudioQueueBuffer>(
      new AudioQueueBuffer{bytes, memory.get(), 0, nullptr, 0, nullptr, 0}));
  *buffer = g_framework->buffers.back().get();
  return 0;
}
OSStatus fake_enqueue(AudioQueueRef, AudioQueueBufferRef buffer, std::uint32_t,
                      const AudioStreamPacketDescription*) {
  EXPECT_TRUE(g_framework->open()) << "fed after it was disposed of";
  if (g_framework->refuse_enqueue) return -1;
  g_framework->enqueued.push_back(buffer);
  g_framework->frames_enqueued += buffer->mAudioDataByteSize / 2;
  return 0;
}
OSStatus fake_start(AudioQueueRef, const AudioTimeStamp*) {
  ++g_framework->starts;
  return 0;
}
OSStatus fake_dispose(AudioQueueRef, Boolean immediate) {
  EXPECT_EQ(immediate, 1);
  ++g_framework->queues_disposed;
  g_framework->enqueued.clear();
  return 0;
}
constexpr AudioToolbox kFake{fake_new_output, fake_allocate, fake_enqueue,
                             fake_start, fake_dispose};

class AudioQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_framework = &framework_;
    source_ = make_source(kFake);
    ASSERT_NE(source_, nullptr);
  }
  void TearDown() override {
    source_.reset();
    EXPECT_EQ(framework_.queues_made, framework_.queues_disposed);
    g_framework = nullptr;
  }

  // Services the source at `now_ns` and after, the queue playing whatever
  // it holds each time, until it wants no more calls; when that was.
  std::int64_t serve_until_done(std::int64_t now_ns) {
    for (int round = 0; round < 1000; ++round) {
      framework_.play_all();
      const std::optional<std::int64_t> next = source_->service(now_ns);
      if (!next) return now_ns;
      now_ns = *next;
    }
    ADD_FAILURE() << "the source never went idle";
    return now_ns;
  }

  Framework framework_;
  std::unique_ptr<ToneSource> source_;
};

constexpr std::uint16_t kDivisor = 1988;        // 600 Hz
constexpr std::int64_t kLengthNs = 56'640'000;  // the command's tone

TEST_F(AudioQueueTest, ATonePlaysWholeAndTheQueueGoesOnceItHasPlayedOut) {
  source_->sound(kDivisor, kLengthNs);
  EXPECT_EQ(framework_.starts, 1);
  source_->finish();
  // The queue holds buffers: it is kept, and called for again.
  const std::optional<std::int64_t> next = source_->service(0);
  ASSERT_TRUE(next);
  EXPECT_TRUE(framework_.open());

  const std::int64_t done_at = serve_until_done(*next);
  EXPECT_EQ(framework_.frames_enqueued, frames_for(kLengthNs, kRate));
  EXPECT_FALSE(framework_.open());
  // Not before the last buffer has had time to leave the device.
  EXPECT_GE(done_at, kPlayOutNs);
  EXPECT_EQ(framework_.queues_made, 1);
}

TEST_F(AudioQueueTest, ACutDisposesAtOnceAndTheNextToneMakesANewQueue) {
  source_->sound(kDivisor, kLengthNs);
  source_->cut();
  EXPECT_FALSE(framework_.open());
  EXPECT_FALSE(source_->service(0));

  source_->sound(kDivisor, kLengthNs);
  EXPECT_EQ(framework_.queues_made, 2);
  EXPECT_TRUE(framework_.open());
  EXPECT_EQ(framework_.starts, 2);
}

TEST_F(AudioQueueTest, ASecondToneBeforeThePlayOutEndsKeepsTheQueue) {
  source_->sound(kDivisor, kLengthNs);
  source_->finish();
  framework_.play_all();
  ASSERT_TRUE(source_->service(0));  // waiting for the play-out
  source_->sound(kDivisor, kLengthNs);
  source_->finish();
  serve_until_done(1'000'000);
  EXPECT_EQ(framework_.queues_made, 1);
  EXPECT_EQ(framework_.frames_enqueued, 2 * frames_for(kLengthNs, kRate));
}

TEST_F(AudioQueueTest, ARefusedBufferSilencesTheRestAndTheQueueStillGoes) {
  framework_.refuse_enqueue = true;
  source_->sound(kDivisor, kLengthNs);
  source_->finish();
  serve_until_done(0);
  EXPECT_EQ(framework_.frames_enqueued, 0);
  EXPECT_FALSE(framework_.open());
}

}  // namespace
}  // namespace console::audio_queue
