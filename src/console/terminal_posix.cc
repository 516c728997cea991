#include "console/terminal_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "console/cursor_reply.h"
#include "console/give_back_posix.h"
#include "console/keys.h"
#include "console/render.h"

namespace console {

namespace {

std::int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open(bool input_is_terminal) {
  const int fd = input_is_terminal ? STDIN_FILENO
                                   : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Terminal>(new Terminal(fd, fd != STDIN_FILENO));
}

std::unique_ptr<Terminal> Terminal::adopt(int fd) {
  return std::unique_ptr<Terminal>(new Terminal(fd, false));
}

Terminal::Terminal(int fd, bool owned) : fd_(fd), owned_(owned) {
  // Handing keys back is only allowed on the program's own controlling
  // terminal.
  const pid_t session = getsid(0);
  can_hand_back_ = session >= 0 && tcgetsid(fd_) == session;
}

Terminal::~Terminal() {
  give_back();
  if (owned_) close(fd_);
}

bool Terminal::take_over() {
  if (taken_) return true;
  termios found{};
  while (tcgetattr(fd_, &found) != 0) {
    if (errno != EINTR) return false;
  }
  termios modes = found;
  // Keys one by one, unseen, with no key that signals, quotes or stops output.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  // A background job does not own the keyboard: changing its modes would
  // stop the job, and the shell would read the cursor query's answer. It
  // takes the terminal over when it is continued in the foreground.
  const pid_t foreground = tcgetpgrp(fd_);
  const bool in_background = foreground >= 0 && foreground != getpgrp();
  // The undo is recorded before the change, so no end can miss it.
  record_modes(fd_, found, modes, !in_background);
  taken_ = true;
  if (in_background) return true;
  // TCSANOW, never a flush: that would lose keys typed ahead.
  int result = 0;
  while ((result = tcsetattr(fd_, TCSANOW, &modes)) != 0 && errno == EINTR) {
  }
  // tcsetattr succeeds when any one change was made: look.
  termios now{};
  if (result != 0 || tcgetattr(fd_, &now) != 0 || (now.c_lflag & (ICANON | ECHO)) != 0) {
    give_back();
    return false;
  }
  return true;
}

bool Terminal::in_effect() const { return taken_ && modes_in_effect(); }

void Terminal::give_back() {
  if (!taken_) return;
  if (modes_in_effect()) {
    if (reply_owed_) {
      // A reply that has come by now must not reach the shell as keys.
      std::string bytes = read_pending();
      drop_late_reply(bytes);
      look_ahead_ += bytes;
    }
    if (!look_ahead_.empty()) {
      // Back into the queue while echo is still off, so nothing shows.
      const std::string keys = std::move(look_ahead_);
      look_ahead_.clear();
      hand_back(keys);
    }
  }
  look_ahead_.clear();  // what could not go back ends with the program
  taken_ = false;
  give_back_everything();
}

int Terminal::pending_bytes() const {
  int count = 0;
  if (ioctl(fd_, FIONREAD, &count) != 0) return 0;
  return count;
}

std::string Terminal::read_pending() {
  std::string bytes;
  // Only what is already there, so the read never waits.
  for (int count = pending_bytes(); count > 0; count = pending_bytes()) {
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(count));
    const ssize_t got = read(fd_, bytes.data() + at, static_cast<std::size_t>(count));
    if (got <= 0) {
      bytes.resize(at);
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    bytes.resize(at + static_cast<std::size_t>(got));
  }
  return bytes;
}

void Terminal::hand_back(const std::string& keys) {
  std::size_t done = 0;
  if (can_hand_back_) {
    for (; done < keys.size(); ++done) {
      if (ioctl(fd_, TIOCSTI, &keys[done]) != 0) break;
    }
  }
  look_ahead_.append(keys, done, std::string::npos);
}

void Terminal::drop_late_reply(std::string& bytes) {
  if (!reply_owed_) return;
  bytes.insert(0, reply_so_far_);
  reply_so_far_.clear();
  if (const auto reply = find_cursor_reply(bytes)) {
    bytes.erase(reply->start, reply->length);
    reply_owed_ = false;
    return;
  }
  const std::size_t prefix = cursor_reply_prefix(bytes);
  reply_so_far_ = bytes.substr(bytes.size() - prefix);
  bytes.resize(bytes.size() - prefix);
}

std::optional<Position> Terminal::query_cursor(ByteSink& out,
                                               std::chrono::milliseconds deadline) {
  out.write(vt::kQueryCursor);
  const std::int64_t until = now_ms() + deadline.count();
  std::string bytes;
  std::optional<Position> position;
  for (;;) {
    if (const auto reply = find_cursor_reply(bytes)) {
      position = reply->position;
      bytes.erase(reply->start, reply->length);
      break;
    }
    const std::int64_t left = until - now_ms();
    if (left <= 0) break;
    pollfd watch{fd_, POLLIN, 0};
    const int ready = poll(&watch, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (watch.revents & POLLIN) == 0) break;
    bytes += read_pending();
  }
  if (!position) {
    reply_owed_ = true;
    const std::size_t prefix = cursor_reply_prefix(bytes);
    reply_so_far_ = bytes.substr(bytes.size() - prefix);
    bytes.resize(bytes.size() - prefix);
  }
  // Whatever else came is keys typed ahead.
  if (!bytes.empty()) hand_back(bytes);
  return position;
}

std::string Terminal::take_key() {
  std::string fresh = read_pending();
  drop_late_reply(fresh);
  look_ahead_ += fresh;
  while (!look_ahead_.empty()) {
    const ParsedKey key = parse_key(look_ahead_);
    look_ahead_.erase(0, key.length);
    if (!key.text.empty()) return key.text;
  }
  return {};
}

void Terminal::discard_pending() {
  tcflush(fd_, TCIFLUSH);
  look_ahead_.clear();
}

void Terminal::arm() { armed_pending_ = pending_bytes(); }

bool Terminal::new_input() {
  // Only a growing queue is new input; keys handed back do not grow it.
  if (pending_bytes() <= armed_pending_) return false;
  if (!reply_owed_) return true;
  // A late reply may be what arrived: read, drop it, and put the keys back.
  std::string bytes = read_pending();
  drop_late_reply(bytes);
  const bool more_keys = static_cast<int>(bytes.size()) > armed_pending_;
  hand_back(bytes);
  armed_pending_ = pending_bytes();
  return more_keys;
}

}  // namespace console
