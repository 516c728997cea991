#include "console/posix/posix_console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/posix/give_back.h"
#include "console/posix/job_control.h"
#include "console/posix/select.h"
#include "console/posix/signals.h"
#include "console/posix/system.h"
#include "console/render.h"
#include "console/ticks.h"
#include "ending/ending.h"

namespace console {

FdSink::FdSink(int fd, Waiter& waiter)
    : fd_(fd), own_fd_(open_private_output(fd)), waiter_(waiter) {
  struct stat found {};
  may_block_ =
      own_fd_ < 0 && fstat(fd_, &found) == 0 && !S_ISREG(found.st_mode);
}

FdSink::~FdSink() {
  if (own_fd_ >= 0) close(own_fd_);
}

void FdSink::write(std::string_view bytes) {
  const int fd = this->fd();
  while (!bytes.empty()) {
    // A write that blocks could not be ended by a signal: wait first.
    if (may_block_) waiter_.wait_writable(fd);
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waiter_.wait_writable(fd);  // not refused: not taken yet
    } else if (!(written < 0 && errno == EINTR)) {
      return;  // lost, as a full disk or a closed pipe loses it
    }
  }
}

// Records the cursor's undo as the renderer is about to hide it, and the
// line's while the cursor stands inside a text: a stop or a death by signal
// takes it to the start of the line below (a normal end has left it there
// already), and a stop that did not stop brings it back.
class CursorUndoRenderer final : public ScreenRenderer {
 public:
  CursorUndoRenderer(ScreenRenderer& renderer, int fd)
      : renderer_(renderer), fd_(fd) {}
  void first_access() override {
    record_write_undo(WriteUndo::kCursor, fd_, vt::kShowCursor,
                      vt::kHideCursor);
    renderer_.first_access();
  }
  void put(Position cell, char ch) override { renderer_.put(cell, ch); }
  void scroll_window() override { renderer_.scroll_window(); }
  void end(Position cursor) override {
    renderer_.end(cursor);
    // Made afresh each time: a stop that stopped drops it. Not while the
    // terminal is handed back: nothing was shown, and the cursor is the
    // shell's.
    forget_write_undo(WriteUndo::kLine);
    inside_text_.reset();
    if (cursor.column > 1 && !terminal_suspended()) {
      record_write_undo(WriteUndo::kLine, fd_, "\r\n",
                        vt::cursor_to(cursor.row, cursor.column));
      inside_text_ = cursor;
    }
  }
  // Where the cursor stood inside a text at the last operation's end.
  std::optional<Position> inside_text() const { return inside_text_; }
  void flush() override { renderer_.flush(); }
  void resize(int width, int height) override {
    renderer_.resize(width, height);
  }

 private:
  ScreenRenderer& renderer_;
  int fd_;
  std::optional<Position> inside_text_;
};

namespace {

// How long the terminal has to answer the cursor-position query.
constexpr std::chrono::milliseconds kQueryDeadline{300};
// The pause before the failure report's key wait, so that a key still held
// from before does not answer it.
constexpr timespec kBriefPause{0, 100'000'000};

bool terminal_takes_escapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// False when the size cannot be told (80 by 25 then).
bool take_window_size(Screen::Setup& setup) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 ||
      size.ws_row < 2) {
    return false;
  }
  setup.width = static_cast<std::int16_t>(std::min<int>(size.ws_col, 32000));
  setup.height = static_cast<std::int16_t>(std::min<int>(size.ws_row, 32000));
  return true;
}

}  // namespace

PosixConsole::PosixConsole(Streams streams, std::string_view first_output)
    : streams_(streams),
      terminal_(Terminal::open(streams.input_is_terminal)),
      standard_output_(STDOUT_FILENO, waiter_) {
  if (!first_output.empty()) standard_output_.write(first_output);
  // Before the tone's thread starts, which would otherwise take the signal.
  watch_window_changes();
  // Modes that cannot be set make no keyboard.
  if (terminal_ && !terminal_->take_over()) terminal_.reset();

  // Standard output that is not the terminal is never queried: 80 by 25.
  Screen::Setup setup;
  if (streams_.output_is_terminal) {
    take_window_size(setup);
    std::optional<Position> found;
    const bool same_terminal =
        terminal_ && terminal_->is_device_of(STDOUT_FILENO);
    // The answer comes on the keyboard, so only a keyboard on the same
    // terminal, in the run's modes, can take it; a window of under three
    // rows has no text window to scroll. Started in the background, the
    // program asks once it is in the foreground, and draws nothing till
    // then.
    const bool may_ask =
        same_terminal && terminal_takes_escapes() && setup.height >= 3;
    const bool behind = same_terminal && terminal_suspended();
    if (may_ask && terminal_->in_effect())
      found = terminal_->query_cursor(standard_output_, kQueryDeadline);
    if (same_terminal) {
      foreground_output_ = std::make_unique<ForegroundSink>(standard_output_);
    }
    ByteSink& screen_output = foreground_output_
                                  ? static_cast<ByteSink&>(*foreground_output_)
                                  : standard_output_;
    if (found || (may_ask && behind)) {
      escapes_ = true;
      if (found) {
        setup.cursor = {
            std::clamp<std::int16_t>(found->row, 1, setup.height),
            std::clamp<std::int16_t>(found->column, 1, setup.width)};
      } else {
        setup.cursor = {static_cast<std::int16_t>(setup.height - 1), 1};
        look_for_the_line_again();  // once in front
      }
      renderer_ = std::make_unique<VtRenderer>(screen_output, setup.width,
                                               setup.height);
      undoing_renderer_ = std::make_unique<CursorUndoRenderer>(
          *renderer_, standard_output_.fd());
    } else {
      // The row is not known: never guess row 1, which would write over the
      // top of the screen. Relative output from the bottom of the window
      // cannot go wrong that way.
      setup.cursor = {static_cast<std::int16_t>(setup.height - 1), 1};
      renderer_ = std::make_unique<PlainRenderer>(screen_output, setup.cursor);
    }
  }
  screen_ = std::make_unique<Screen>(
      setup, undoing_renderer_ ? undoing_renderer_.get() : renderer_.get(),
      standard_output_);
  if (terminal_) waiter_.set_keyboard(terminal_.get());
  // Brought to the foreground in a wait (after a background start, or a
  // stop and bg): the line is found, and what the background dropped is
  // drawn there.
  waiter_.on_taken_again([this] { draw_again(); });
  tone_ = std::make_unique<TonePlayer>(terminal_ ? terminal_->fd() : -1);
}

PosixConsole::~PosixConsole() { give_back(); }

std::int16_t PosixConsole::cursor_row() { return screen_->cursor_row(); }

void PosixConsole::move_cursor(std::int16_t row, std::int16_t column) {
  follow_resize();
  screen_->move_cursor(row, column);
}

void PosixConsole::write_text(std::string_view text) {
  follow_resize();
  shown_.remember(*screen_, text, std::nullopt);
  screen_->write_text(text);
}

void PosixConsole::write_line(std::string_view text) {
  follow_resize();
  shown_.forget();
  screen_->write_line(text);
}

void PosixConsole::write_template(std::string_view templ, std::int16_t value) {
  follow_resize();
  shown_.remember(*screen_, templ, value);
  screen_->write_template(templ, value);
}

void PosixConsole::draw_again() {
  if (terminal_suspended()) return;
  follow_resize();
  if (foreground_output_) shown_.draw_again(*screen_, *foreground_output_);
}

void PosixConsole::follow_resize() {
  // Not while the terminal is handed back: the answer would go to the
  // shell. The change stays pending until the terminal is the program's.
  if (!escapes_ || terminal_suspended() || !window_changed()) return;
  Screen::Setup size;
  if (!take_window_size(size) || size.height < 3) return;
  // Where the cursor's line went is known only from the terminal itself,
  // asked with its cursor where the model has it.
  screen_->flush();
  if (const auto found =
          terminal_->query_cursor(standard_output_, kQueryDeadline)) {
    // A window dragged through sizes may have changed again before the
    // terminal answered: its answer is of that size, taken again now. (The
    // change is followed once more at the next write, as it is still
    // pending.)
    if (Screen::Setup after; take_window_size(after) && after.height >= 3)
      size = after;
    // An answer outside that size: the kernel has not heard of the newest
    // size yet (tmux passes a pane's sizes on one at a time, on a timer).
    // The terminal tells it itself: the cursor as far as it goes, asked for.
    if (found->row > size.height || found->column > size.width) {
      standard_output_.write(vt::cursor_to(999, 999));
      if (const auto corner =
              terminal_->query_cursor(standard_output_, kQueryDeadline);
          corner && corner->row >= 3) {
        size.height = corner->row;
        size.width = corner->column;
      }
    }
    Position at{found->row,
                std::clamp<std::int16_t>(found->column, 1, size.width)};
    // A stop took the cursor from inside the text to the start of the line
    // below; found there still, nothing was written meanwhile, and the line
    // is where it was.
    const std::optional<Position> left =
        undoing_renderer_ ? undoing_renderer_->inside_text() : std::nullopt;
    if (take_line_left() && left && at.row == left->row + 1 && at.column == 1)
      at = *left;
    screen_->follow_resize(size.width, size.height, at);
  }
}

void PosixConsole::wait_seconds_or_key(std::int32_t seconds) {
  screen_->flush();
  waiter_.wait(ticks_for_seconds(seconds));
}

void PosixConsole::wait_for_key() {
  screen_->flush();
  waiter_.wait(std::nullopt);
}

std::string PosixConsole::take_key() {
  if (streams_.input_is_terminal) {
    // While the terminal is handed back, its keys are the shell's, and a
    // read from the background would stop the program.
    if (!terminal_ || terminal_suspended()) return {};
    // A terminal's queue holds thousands of keys, far more than the calls
    // after a countdown take one by one: the rest goes at the end.
    terminal_->discard_rest_at_end();
    return terminal_->take_key();
  }
  for (;;) {
    // Never wait: a pipe whose writer says nothing yet has no key yet.
    const int ready = wait_ready(STDIN_FILENO, Readiness::kRead, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char byte = 0;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return std::string(1, byte);
    if (got == 0) ending::end_program();  // input ran out: a normal end
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return {};  // a non-blocking input with nothing yet
    // An input that cannot be read at all (write-only, a directory) has no
    // byte left; only the device itself failing is a failure.
    if (errno == EBADF || errno == EISDIR || errno == EINVAL)
      ending::end_program();
    ending::raise_failure("Device I/O error");
  }
}

void PosixConsole::play_tone(std::int16_t frequency_hz, float duration_ticks) {
  tone_->play_tone(frequency_hz, duration_ticks);
}

void PosixConsole::stop_tone() { tone_->stop_tone(); }

void PosixConsole::write_report(std::string_view text) {
  screen_->write_plain(text);
}

bool PosixConsole::report_asks_for_key() const {
  return streams_.input_is_terminal && streams_.output_is_terminal;
}

void PosixConsole::take_any_key() {
  if (!terminal_) return;
  nanosleep(&kBriefPause, nullptr);
  terminal_->discard_pending();
  do {
    waiter_.wait(std::nullopt);
  } while (!terminal_->take_input() && waiter_.has_keyboard());
}

void PosixConsole::give_back() {
  // A cursor move still held back goes out before the cursor shows; a
  // termination signal meanwhile stays pending, for the frame to die of.
  try {
    if (screen_) screen_->flush();
  } catch (const ending::Terminated& terminated) {
    raise(terminated.signal_number);
  }
  // The keys go back while echo is still off. Then the cursor shows, and
  // its bytes are out, before the modes go back: an interrupt key typed
  // after that makes the kernel drop output not yet sent.
  if (terminal_) terminal_->settle();
  give_back_everything();
  if (terminal_) terminal_->give_back();
}

std::unique_ptr<SystemConsole> open_console(Streams streams,
                                            std::string_view first_output) {
  return std::make_unique<PosixConsole>(streams, first_output);
}

}  // namespace console
