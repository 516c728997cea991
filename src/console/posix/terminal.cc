#include "console/posix/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "console/keys.h"
#include "console/posix/give_back.h"
#include "console/posix/job_control.h"
#include "console/posix/select.h"
#include "console/posix/system.h"
#include "console/render.h"

namespace console {

namespace {

// How long after the requests an answer still owed is waited for at the end.
constexpr std::int64_t kAnswerOwedMs = 1000;
// The least time the sentinel's answer is waited for after the position
// report, where a terminal may answer only that: as long as the bytes of
// one answer may lie apart (ReplySorter::kHoldMs).
constexpr std::int64_t kSentinelFloorMs = ReplySorter::kHoldMs;
// Room a near-full queue must keep for the longest key sequence.
constexpr int kRoomForAKey = 64;
// A full queue is emptied until no more input comes for kSettleMs, in at
// most kSettleRounds reads.
constexpr int kSettleMs = 20;
constexpr int kSettleRounds = 50;
// Input that never rests (a key held down, a program writing to the
// terminal's input) is dropped for no longer than this at the end.
constexpr std::int64_t kDropLimitMs = 1000;

std::int64_t now_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open(bool input_is_terminal) {
  // A terminal that standard input has open for writing only (pause
  // 0>/dev/tty) cannot be read: waking at its keys, reading none of them,
  // would spin, and its answers would be left for the shell. No keyboard.
  if (input_is_terminal) {
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_WRONLY) return nullptr;
  }
  const int fd = input_is_terminal
                     ? STDIN_FILENO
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
  const termios modes = run_modes(found);
  // A background job does not own the keyboard: changing its modes would
  // stop the job, and the shell would read the cursor query's answer. It
  // takes the terminal over when it is continued in the foreground.
  const pid_t foreground = tcgetpgrp(fd_);
  const bool in_background = foreground >= 0 && foreground != getpgrp();
  // The undo is recorded before the change, so no end can miss it.
  record_modes(fd_, found, !in_background);
  taken_ = true;
  if (in_background) return true;
  // TCSANOW, never a flush: that would lose keys typed ahead.
  int result = 0;
  while ((result = tcsetattr(fd_, TCSANOW, &modes)) != 0 && errno == EINTR) {
  }
  // tcsetattr succeeds when any one change was made: look.
  termios now{};
  if (result != 0 || tcgetattr(fd_, &now) != 0 ||
      (now.c_lflag & (ICANON | ECHO)) != 0) {
    give_back();
    return false;
  }
  return true;
}

bool Terminal::in_effect() const { return taken_ && modes_in_effect(); }

void Terminal::give_back() {
  if (!taken_) return;
  settle();
  taken_ = false;
  give_back_modes();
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
    const ssize_t got =
        read(fd_, bytes.data() + at, static_cast<std::size_t>(count));
    if (got <= 0) {
      bytes.resize(at);
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    bytes.resize(at + static_cast<std::size_t>(got));
  }
  return bytes;
}

bool Terminal::may_hand_back() const {
  return may_push_input(fd_, can_hand_back_);
}

void Terminal::hand_back() {
  if (look_ahead_.empty()) return;
  // A key handed back goes in behind what the queue holds, which was typed
  // later: the queue's bytes join the look-ahead first, so that all go back
  // in the order typed.
  keep(read_pending());
  std::size_t done = 0;
  // A byte pushed into a full queue is dropped although the push succeeds.
  while (done < look_ahead_.size() && pending_bytes() < kInputQueueBytes &&
         ioctl(fd_, TIOCSTI, &look_ahead_[done]) == 0) {
    ++done;
  }
  look_ahead_.erase(0, done);
}

bool Terminal::take_pending() { return take_bytes(read_pending()); }

bool Terminal::take_bytes(std::string_view bytes) {
  if (bytes.empty() && !replies_.owed()) return false;
  const bool fed = keep(replies_.feed(bytes, now_ms()));
  return keep(replies_.expire(now_ms())) || fed;
}

bool Terminal::keep(std::string_view keys) {
  // No more than one queue's worth can ever go back, and after a countdown
  // all is dropped: keys beyond it would only take memory, as fast as they
  // pour in.
  const std::size_t room =
      static_cast<std::size_t>(kInputQueueBytes) -
      std::min(look_ahead_.size(), static_cast<std::size_t>(kInputQueueBytes));
  look_ahead_.append(keys.substr(0, room));
  return !keys.empty();
}

void Terminal::settle() {
  // Only in the foreground: from the background each of these would stop
  // the program again (SIGTTOU), and the input is not the program's.
  if (!taken_ || !modes_in_effect()) {
    look_ahead_.clear();
    return;
  }
  if (replies_.owed()) {
    // The answer to a request still on its way must not reach the shell as
    // keys: wait for it a while, as long as a slow link may take.
    const std::int64_t until = requested_at_ms_ + kAnswerOwedMs;
    for (std::int64_t left = until - now_ms(); replies_.owed() && left > 0;
         left = until - now_ms()) {
      if (!input_within(left)) break;
      take_pending();
    }
    keep(replies_.give_up());
  }
  if (discard_at_end_) {
    look_ahead_.clear();
    drop_until_quiet();
    return;
  }
  if (!look_ahead_.empty() && may_hand_back()) {
    // Back into the queue while echo is still off, so nothing shows.
    hand_back();
  }
  look_ahead_.clear();  // what could not go back ends with the program
}

void Terminal::drop_until_quiet() {
  const std::int64_t start = now_ms();
  // Input pending now came after the takes of the countdown's end read the
  // queue: just now.
  std::int64_t last_input =
      pending_bytes() > 0
          ? start
          : bursts_.last_input().value_or(start - KeyBursts::kQuietMs);
  for (;;) {
    tcflush(fd_, TCIFLUSH);
    const std::int64_t now = now_ms();
    const std::int64_t left =
        std::min(last_input + KeyBursts::kQuietMs, start + kDropLimitMs) - now;
    if (left <= 0 || !input_within(left)) return;
    last_input = now_ms();
  }
}

bool Terminal::is_device_of(int fd) const {
  struct stat mine {
  }, theirs{};
  if (fstat(fd_, &mine) != 0 || fstat(fd, &theirs) != 0) return false;
  if (S_ISCHR(mine.st_mode) && S_ISCHR(theirs.st_mode) &&
      mine.st_rdev == theirs.st_rdev) {
    return true;
  }
  // Opened as /dev/tty, the keyboard shows that device's number, not the
  // terminal's: a terminal whose session is this one is the same terminal.
  const pid_t session = getsid(0);
  return session >= 0 && tcgetsid(fd_) == session && tcgetsid(fd) == session;
}

bool Terminal::input_within(std::int64_t ms) {
  if (hung_up_) return false;
  const int ready = wait_ready(fd_, Readiness::kRead, ms_timeout(ms));
  // Interrupted: the caller looks again with the time left.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  // Readable with nothing to read: the terminal has hung up, and waiting on
  // it would spin until the deadline.
  if (pending_bytes() == 0) {
    hung_up_ = true;
    return false;
  }
  return true;
}

std::optional<Position> Terminal::query_cursor(
    ByteSink& out, std::chrono::milliseconds deadline) {
  if (replies_.owed() || hung_up_) return std::nullopt;
  // Asked again (the line looked for after a window change): the keys
  // pending now, such as the one that ended the prompt, would be read and
  // lost where none can be handed back. Better the line not followed.
  if (requested_at_ms_ != 0 && pending_bytes() > 0 && !may_hand_back())
    return std::nullopt;
  // What is pending already was typed before the request: keys, even one
  // that looks like a reply (Shift+F3 sends CSI 1 ; 2 R).
  replies_.requests_sent(static_cast<std::size_t>(pending_bytes()));
  std::string requests(vt::kQueryCursor);
  requests += vt::kQueryAttributes;
  out.write(requests);
  requested_at_ms_ = now_ms();
  std::int64_t until = requested_at_ms_ + deadline.count();
  bool sentinel_due = false;  // by `until`, or it is not coming
  for (std::int64_t left = deadline.count(); replies_.owed() && left > 0;
       left = until - now_ms()) {
    if (!input_within(left)) break;
    keep(replies_.feed(read_pending(), now_ms()));
    // A terminal that answers both requests answers them in one round
    // trip: once the position report is in, the sentinel's answer is
    // waited for as long again as the report took, and at least as long
    // as the bytes of one answer may lie apart on a slow link.
    if (const std::optional<std::int64_t> report = replies_.report_since()) {
      const std::int64_t due =
          *report + std::max(*report - requested_at_ms_, kSentinelFloorMs);
      if (due <= until) {
        until = due;
        sentinel_due = true;
      }
    }
  }
  if (sentinel_due) {
    keep(replies_.end_without_sentinel(now_ms()));
  } else {
    keep(replies_.end_of_query(now_ms()));
  }
  return replies_.position();
}

std::string Terminal::take_key() {
  take_pending();
  while (!look_ahead_.empty()) {
    const ParsedKey key = parse_key(look_ahead_);
    look_ahead_.erase(0, key.length);
    if (!key.text.empty()) return key.text;
  }
  return {};
}

bool Terminal::take_input() {
  take_pending();
  if (look_ahead_.empty()) return false;
  look_ahead_.erase(0, parse_key(look_ahead_).length);
  return true;
}

void Terminal::discard_pending() {
  take_pending();
  tcflush(fd_, TCIFLUSH);
  look_ahead_.clear();
}

void Terminal::arm() {
  // While an answer is owed every byte must be looked at; and a queue near
  // its limit is emptied into the look-ahead, so that the next key has room
  // to arrive and end the wait.
  // One look at the queue serves the usual wait, which reads nothing.
  const int pending = pending_bytes();
  if (pending >= kInputQueueBytes - kRoomForAKey) {
    // What was typed beyond the limit flows in as room is made: it is as
    // old as the rest, so it is taken too until the input rests a moment.
    for (int round = 0; round < kSettleRounds; ++round) {
      take_pending();
      if (!input_within(kSettleMs)) break;
    }
  } else if (replies_.owed()) {
    take_pending();
  } else {
    bursts_.look_at_start(pending > armed_pending_, now_ms());
    armed_pending_ = pending;
    return;
  }
  bursts_.look_at_start(true, now_ms());
  armed_pending_ = pending_bytes();
}

bool Terminal::new_input() {
  bool arrived = false;
  if (!replies_.owed()) {
    // Left in the queue, unread, for whatever reads the terminal next.
    const int pending = pending_bytes();
    arrived = pending > armed_pending_;
    armed_pending_ = pending;
  } else {
    // An answer may be what arrived, or the rest of one: only keys count.
    arrived = take_pending();
    armed_pending_ = pending_bytes();
  }
  return bursts_.look(arrived, now_ms());
}

bool Terminal::set_aside() {
  if (!discard_at_end_ && !may_hand_back()) return false;
  // No more than was there when the wait looked: a read of more would wait.
  if (armed_pending_ > 0 && pending_bytes() >= armed_pending_) {
    std::string bytes(static_cast<std::size_t>(armed_pending_), '\0');
    ssize_t got = 0;
    while ((got = read(fd_, bytes.data(), bytes.size())) < 0 &&
           errno == EINTR) {
    }
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    take_bytes(bytes);
  }
  // Whatever the queue holds now came after the wait looked: new input.
  armed_pending_ = 0;
  return true;
}

int Terminal::hold_ms() {
  std::optional<std::int64_t> until = replies_.hold_until();
  // A look when a burst's gap has passed tells whether input that comes
  // later is a new key press. Not while the terminal is handed back: its
  // input is the shell's, and the wait cannot look.
  if (const std::optional<std::int64_t> look = bursts_.look_by();
      look && !terminal_suspended()) {
    until = until ? std::min(*until, *look) : *look;
  }
  if (!until) return -1;
  return static_cast<int>(std::max<std::int64_t>(*until - now_ms(), 0));
}

}  // namespace console
