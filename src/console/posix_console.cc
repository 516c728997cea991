#include "console/posix_console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/render.h"
#include "console/ticks.h"
#include "frame/ending.h"

namespace console {

void FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // lost, as a full disk or a closed pipe loses it
    if (!complete_short_writes_) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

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
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row < 2) {
    return false;
  }
  setup.width = static_cast<std::int16_t>(std::min<int>(size.ws_col, 32000));
  setup.height = static_cast<std::int16_t>(std::min<int>(size.ws_row, 32000));
  return true;
}

}  // namespace

PosixConsole::PosixConsole(Streams streams)
    : streams_(streams),
      standard_output_(STDOUT_FILENO, streams.output_is_terminal),
      terminal_(Terminal::open(streams.input_is_terminal)) {
  // Before the tone's thread starts, which would otherwise take the signal.
  watch_window_changes();
  if (terminal_) terminal_->take_over();

  // Standard output that is not the terminal is never queried: 80 by 25.
  Screen::Setup setup;
  if (streams_.output_is_terminal) {
    take_window_size(setup);
    std::optional<Position> found;
    // The answer comes on the keyboard, so only a keyboard on the same
    // terminal can take it; a window of under three rows has no text window
    // to scroll.
    if (terminal_ && terminal_->is_device_of(STDOUT_FILENO) && terminal_takes_escapes() &&
        setup.height >= 3) {
      found = terminal_->query_cursor(standard_output_, kQueryDeadline);
    }
    if (found) {
      escapes_ = true;
      show_cursor_on_crash(true);
      setup.cursor = {std::clamp<std::int16_t>(found->row, 1, setup.height),
                      std::clamp<std::int16_t>(found->column, 1, setup.width)};
      renderer_ = std::make_unique<VtRenderer>(standard_output_, setup.width, setup.height);
    } else {
      // The row is not known: never guess row 1, which would write over the
      // top of the screen. Relative output from the bottom of the window
      // cannot go wrong that way.
      setup.cursor = {static_cast<std::int16_t>(setup.height - 1), 1};
      renderer_ = std::make_unique<PlainRenderer>(standard_output_, setup.cursor);
    }
  }
  screen_ = std::make_unique<Screen>(setup, renderer_.get(), standard_output_);
  if (terminal_) waiter_.set_keyboard(terminal_.get());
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
  screen_->write_text(text);
}

void PosixConsole::write_line(std::string_view text) {
  follow_resize();
  screen_->write_line(text);
}

void PosixConsole::write_template(std::string_view templ, std::int16_t value) {
  follow_resize();
  screen_->write_template(templ, value);
}

void PosixConsole::follow_resize() {
  if (!escapes_ || !window_changed()) return;
  Screen::Setup size;
  if (!take_window_size(size) || size.height < 3) return;
  // Where the cursor's line went is known only from the terminal itself.
  if (const auto found = terminal_->query_cursor(standard_output_, kQueryDeadline)) {
    screen_->follow_resize(size.width, size.height,
                           {found->row, std::clamp<std::int16_t>(found->column, 1, size.width)});
  }
}

void PosixConsole::wait_seconds_or_key(std::int32_t seconds) {
  waiter_.wait(ticks_for_seconds(seconds));
}

void PosixConsole::wait_for_key() { waiter_.wait(std::nullopt); }

std::string PosixConsole::take_key() {
  if (streams_.input_is_terminal) {
    if (!terminal_) return {};
    // A terminal's queue holds thousands of keys, far more than the calls
    // after a countdown take one by one: the rest goes at the end.
    terminal_->discard_rest_at_end();
    return terminal_->take_key();
  }
  for (;;) {
    // A pipe may keep the read waiting; a termination signal must still end
    // the program through its restore path.
    waiter_.wait_readable(STDIN_FILENO);
    char byte = 0;
    const ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) return std::string(1, byte);
    if (got == 0) frame::end_program();  // input ran out: a normal end
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return {};  // a non-blocking input with nothing yet
    frame::raise_failure("Device I/O error");
  }
}

void PosixConsole::play_tone(std::int16_t frequency_hz, float duration_ticks) {
  tone_->play_tone(frequency_hz, duration_ticks);
}

void PosixConsole::stop_tone() { tone_->stop_tone(); }

void PosixConsole::write_report(std::string_view text) { screen_->write_plain(text); }

bool PosixConsole::report_asks_for_key() const {
  return streams_.input_is_terminal && streams_.output_is_terminal;
}

void PosixConsole::ask_for_key(std::string_view prompt) {
  screen_->write_plain("\r\n");
  screen_->write_plain(prompt);
  if (terminal_) {
    nanosleep(&kBriefPause, nullptr);
    terminal_->discard_pending();
    // Any key input counts, even a key without a key text; it is taken and
    // not shown.
    do {
      waiter_.wait(std::nullopt);
    } while (!terminal_->take_input() && waiter_.has_keyboard());
  }
  screen_->write_plain("\r\n");
}

void PosixConsole::give_back() {
  if (escapes_ && screen_ && screen_->accessed()) {
    standard_output_.write(vt::kShowCursor);
  }
  escapes_ = false;
  show_cursor_on_crash(false);
  if (terminal_) terminal_->give_back();
}

}  // namespace console
