#include "console/linux/tone_sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "console/posix/give_back.h"
#include "console/posix/tone_devices.h"
#include "console/sound_probe.h"
#include "console/tone_plan.h"

namespace console {

namespace {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The input layer's speaker driver sounds SND_TONE at the given Hz until
// told 0. Nothing times it but this program.
class SpeakerSource : public ToneSource {
 public:
  explicit SpeakerSource(int fd) : fd_(fd) {}
  ~SpeakerSource() override { cut(); }

  void sound(std::uint16_t divisor, std::int64_t) override {
    if (divisor == kSilenceDivisor) {
      cut();
      return;
    }
    send(speaker_hz(divisor));
    sounding_ = true;
  }
  void finish() override { cut(); }
  void cut() override {
    if (sounding_) send(0);
    sounding_ = false;
  }

 private:
  void send(std::int32_t hz) {
    // Nothing but this program would ever switch the speaker off: every end
    // must, and a stop too. The end may come at any moment on the main
    // thread: once it has begun, nothing is sounded.
    if (hz == 0) {
      write_event(0);
      forget_write_undo(WriteUndo::kSpeaker);  // only once it is off
      return;
    }
    const input_event off = tone_event(0);
    if (!begin_change(WriteUndo::kSpeaker, fd_.get(),
                      {reinterpret_cast<const char*>(&off), sizeof off})) {
      return;
    }
    write_event(hz);
    end_change(WriteUndo::kSpeaker);
  }

  void write_event(std::int32_t hz) {
    const input_event event = tone_event(hz);
    while (write(fd_.get(), &event, sizeof event) < 0 && errno == EINTR) {
    }
  }

  static input_event tone_event(std::int32_t hz) {
    input_event event{};
    event.type = EV_SND;
    event.code = SND_TONE;
    event.value = hz;
    return event;
  }

  UniqueFd fd_;
  bool sounding_ = false;
};

// The console's tone is timed by the kernel as well as by this program: if
// the program dies mid-tone, the kernel still ends it. The length field
// holds at most 65.5 s, so a longer tone is armed again before it runs out.
class ConsoleSource : public ToneSource {
 public:
  // With `undo_fd` >= 0 the give-back knows each tone, and silences it
  // where the program ends before its own cut.
  ConsoleSource(std::function<int(unsigned long)> kdmktone, int undo_fd,
                SilenceCall silence)
      : kdmktone_(std::move(kdmktone)), undo_fd_(undo_fd), silence_(silence) {}
  ~ConsoleSource() override { cut(); }

  void sound(std::uint16_t divisor, std::int64_t length_ns) override {
    if (divisor == kSilenceDivisor) {
      cut();
      return;
    }
    divisor_ = divisor;
    const std::int64_t now = steady_now_ns();
    end_ns_ = now + length_ns;
    arm(now);
  }
  void finish() override { cut(); }
  void cut() override {
    if (end_ns_) {
      kdmktone_(0);
      if (undo_fd_ >= 0) forget_write_undo(WriteUndo::kSpeaker);
    }
    end_ns_.reset();
  }
  std::optional<std::int64_t> service(std::int64_t now_ns) override {
    if (!end_ns_) return std::nullopt;
    if (now_ns >= rearm_ns_ && now_ns < *end_ns_) arm(now_ns);
    if (rearm_ns_ < *end_ns_) return rearm_ns_;
    return std::nullopt;
  }

 private:
  // Well inside the 65.5 s that one call can hold.
  static constexpr std::int64_t kRearmNs = 60'000'000'000;
  // The kernel counts the length in whole ticks of its clock from the tick
  // in progress, so it may end the tone up to one tick early: 57 ms can end
  // after 50 ms at 100 Hz. One tick of the coarsest clock (10 ms) more
  // leaves the end to this program; the kernel's timer only ends a tone
  // that the program did not live to cut.
  static constexpr std::int64_t kKernelTickNs = 10'000'000;

  void arm(std::int64_t now_ns) {
    rearm_ns_ = now_ns + kRearmNs;
    // Once the end has begun nothing is sounded; a tone started just before
    // is waited for and silenced by the give-back.
    if (undo_fd_ >= 0 &&
        !begin_change(WriteUndo::kSpeaker, undo_fd_, silence_)) {
      return;
    }
    kdmktone_(
        console_tone_argument(divisor_, *end_ns_ - now_ns + kKernelTickNs));
    if (undo_fd_ >= 0) end_change(WriteUndo::kSpeaker);
  }

  std::function<int(unsigned long)> kdmktone_;
  int undo_fd_;
  SilenceCall silence_;
  std::uint16_t divisor_ = 0;
  std::optional<std::int64_t> end_ns_;  // while sounding
  std::int64_t rearm_ns_ = 0;
};

bool reports_tone(int fd) {
  constexpr int kBitsPerWord = sizeof(unsigned long) * CHAR_BIT;
  unsigned long bits[SND_MAX / kBitsPerWord + 1] = {};
  if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) < 0) return false;
  return (bits[SND_TONE / kBitsPerWord] >> (SND_TONE % kBitsPerWord)) & 1;
}

bool path_exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

std::unique_ptr<ToneSource> make_speaker_source(int fd) {
  return std::make_unique<SpeakerSource>(fd);
}

std::unique_ptr<ToneSource> open_speaker_source() {
  DIR* directory = opendir("/dev/input");
  if (directory == nullptr) return nullptr;
  std::vector<std::string> nodes;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name.starts_with("event")) nodes.push_back("/dev/input/" + name);
  }
  closedir(directory);
  std::sort(nodes.begin(), nodes.end());

  for (const std::string& node : nodes) {
    // Write-only is all a tone needs; a node the user may not write is
    // skipped. Non-blocking, so a full event queue never stalls the tone.
    UniqueFd fd(open(node.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() >= 0 && reports_tone(fd.get()))
      return make_speaker_source(fd.release());
  }
  return nullptr;
}

std::unique_ptr<ToneSource> make_console_source(
    std::function<int(unsigned long)> kdmktone, int undo_fd,
    SilenceCall silence) {
  return std::make_unique<ConsoleSource>(std::move(kdmktone),
                                         silence ? undo_fd : -1, silence);
}

std::unique_ptr<ToneSource> open_console_source(int terminal_fd) {
  UniqueFd terminal(terminal_fd);
  // KDGKBTYPE answers on a virtual console only, and asks for no
  // permission. KDMKTONE is allowed on one's own controlling terminal; a
  // silent one (argument 0) tells whether it is allowed here.
  char keyboard_type = 0;
  if (terminal.get() < 0 ||
      ioctl(terminal.get(), KDGKBTYPE, &keyboard_type) != 0 ||
      ioctl(terminal.get(), KDMKTONE, 0) != 0) {
    return nullptr;
  }
  auto fd = std::make_shared<UniqueFd>(terminal.release());
  const int undo_fd = fd->get();
  return make_console_source(
      [fd](unsigned long argument) {
        return ioctl(fd->get(), KDMKTONE, argument);
      },
      undo_fd, [](int console) { ioctl(console, KDMKTONE, 0); });
}

ToneDevices tone_devices_present(int terminal_fd) {
  // The speaker is an input device; the console answers KDGKBTYPE. The
  // sound card's paths are looked at only when neither can be there.
  char keyboard_type = 0;
  if (path_exists("/dev/input") ||
      (terminal_fd >= 0 && ioctl(terminal_fd, KDGKBTYPE, &keyboard_type) == 0))
    return ToneDevices::kAny;
  return sound_card_may_answer(std::getenv, path_exists, getuid())
             ? ToneDevices::kLastOnly
             : ToneDevices::kNone;
}

std::unique_ptr<ToneSource> open_tone_source(int terminal_fd,
                                             ToneDevices present) {
  UniqueFd terminal(terminal_fd);
  if (present == ToneDevices::kNone) return nullptr;
  if (present == ToneDevices::kAny) {
    if (auto speaker = open_speaker_source()) return speaker;
    if (terminal.get() >= 0) {
      if (auto console = open_console_source(terminal.release()))
        return console;
    }
    if (!sound_card_may_answer(std::getenv, path_exists, getuid()))
      return nullptr;
  }
  return open_sound_card_source();
}

}  // namespace console
