// The tone's device on a POSIX system: the player opens it from the
// program's terminal on the tone's own thread.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include "console/posix/tone_devices.h"
#include "console/tone.h"

namespace console {

namespace {

// The terminal, duplicated: the tone's thread never uses a descriptor number
// that the program has closed and perhaps reused by then.
struct TerminalHandle {
  int fd = -1;
  TerminalHandle() = default;
  TerminalHandle(const TerminalHandle&) = delete;
  TerminalHandle& operator=(const TerminalHandle&) = delete;
  ~TerminalHandle() {
    if (fd >= 0) close(fd);
  }
};

TonePlayer::SourceOpener system_opener(int terminal_fd) {
  // Where no device can be there, not even the tone's thread is started.
  const ToneDevices present = tone_devices_present(terminal_fd);
  if (present == ToneDevices::kNone) return {};
  auto terminal = std::make_shared<TerminalHandle>();
  if (terminal_fd >= 0) terminal->fd = fcntl(terminal_fd, F_DUPFD_CLOEXEC, 0);
  return [terminal, present] {
    return open_tone_source(std::exchange(terminal->fd, -1), present);
  };
}

}  // namespace

TonePlayer::TonePlayer(int terminal_fd)
    : TonePlayer(system_opener(terminal_fd)) {}

}  // namespace console
