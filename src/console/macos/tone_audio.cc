// The tone on macOS: an audio queue of AudioToolbox (audio_queue.cc)
// playing the wave to the default output device. The framework is loaded
// at run time (its headers are not part of a cross build); where it cannot
// be loaded or opened the tones are silences.
#include <dlfcn.h>
#include <unistd.h>

#include <memory>

#include "console/macos/audio_queue.h"
#include "console/posix/tone_devices.h"

namespace console {

namespace {

using audio_queue::AudioToolbox;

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
      look_up(library, "AudioQueueDispose", toolbox.dispose);
  return complete ? &toolbox : nullptr;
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
  static const AudioToolbox* const toolbox = load_audio_toolbox();
  if (toolbox == nullptr) return nullptr;
  return audio_queue::make_source(*toolbox);
}

}  // namespace console
