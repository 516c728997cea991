#include "console/windows/windows_console.h"

#include <windows.h>

#include "console/ticks.h"
#include "console/windows/console_screen.h"
#include "console/windows/console_undo.h"
#include "console/windows/keyboard.h"
#include "ending/ending.h"

namespace console {

namespace {

// The pause before the failure report's key wait, so that a key still held
// from before does not answer it.
constexpr DWORD kBriefPauseMs = 100;

}  // namespace

WindowsConsole::WindowsConsole(Streams streams, std::string_view first_output)
    : streams_(streams),
      standard_output_(
          std::make_unique<HandleSink>(GetStdHandle(STD_OUTPUT_HANDLE))),
      keyboard_(Keyboard::open(streams.input_is_console)),
      waiter_(std::make_unique<Waiter>()),
      tone_(std::make_unique<TonePlayer>(wave_out_opener())) {
  // Written by the console itself, wrapping and scrolling as it does: the
  // screen is taken over from where the echo leaves the cursor.
  if (!first_output.empty()) standard_output_->write(first_output);
  if (keyboard_) keyboard_->take_over();

  // Standard output that is not the console is never asked: 80 by 25.
  Screen::Setup setup;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  ConsoleLayout layout;
  if (streams_.output_is_console && find_layout(output, layout)) {
    setup = layout.setup;
    if (layout.takes_escapes) {
      renderer_ = std::make_unique<EscapeRenderer>(output, layout);
    } else {
      renderer_ = std::make_unique<ConsoleRenderer>(output, layout);
    }
  } else if (streams_.output_is_console) {
    streams_.output_is_console = false;  // no screen buffer: a byte stream
  }
  screen_ = std::make_unique<Screen>(setup, renderer_.get(), *standard_output_);
  if (keyboard_) waiter_->set_keyboard(keyboard_.get());
}

WindowsConsole::~WindowsConsole() { give_back(); }

std::int16_t WindowsConsole::cursor_row() { return screen_->cursor_row(); }

void WindowsConsole::move_cursor(std::int16_t row, std::int16_t column) {
  screen_->move_cursor(row, column);
}

void WindowsConsole::write_text(std::string_view text) {
  screen_->write_text(text);
}

void WindowsConsole::write_line(std::string_view text) {
  screen_->write_line(text);
}

void WindowsConsole::write_template(std::string_view templ,
                                    std::int16_t value) {
  screen_->write_template(templ, value);
}

void WindowsConsole::wait_seconds_or_key(std::int32_t seconds) {
  waiter_->wait(ticks_for_seconds(seconds));
}

void WindowsConsole::wait_for_key() { waiter_->wait(std::nullopt); }

std::string WindowsConsole::take_key() {
  if (streams_.input_is_console) {
    if (!keyboard_) return {};
    // The console's input holds far more than the takes after a countdown
    // take one by one: the rest goes at the end.
    keyboard_->discard_rest_at_end();
    return keyboard_->take_key();
  }
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // A pipe is looked into first, so that a writer that stays silent gives
  // no key instead of holding the program up; one that cannot be looked
  // into (a pipe of the host system under wine) is never read, as a read
  // could block for good. Files and character devices (NUL) answer a read
  // at once. Anything else (a socket) is never read: it gives no key.
  switch (GetFileType(input)) {
    case FILE_TYPE_PIPE: {
      DWORD available = 0;
      if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
        // Only a writer that has closed it ends the input.
        if (GetLastError() == ERROR_BROKEN_PIPE) ending::end_program();
        return {};
      }
      if (available == 0) return {};
      break;
    }
    case FILE_TYPE_DISK:
    case FILE_TYPE_CHAR:
      break;
    default:
      return {};
  }
  char byte = 0;
  DWORD got = 0;
  if (ReadFile(input, &byte, 1, &got, nullptr)) {
    if (got == 1) return std::string(1, byte);
    ending::end_program();  // input ran out: a normal end
  }
  switch (GetLastError()) {
    // The writer of a pipe closed it: the input ran out as well.
    case ERROR_BROKEN_PIPE:
    case ERROR_HANDLE_EOF:
    // An input that cannot be read at all (a console handle of a console
    // the program is not attached to, one opened for writing only) has no
    // byte left; only the device itself failing is a failure.
    case ERROR_INVALID_HANDLE:
    case ERROR_ACCESS_DENIED:
      ending::end_program();
    default:
      ending::raise_failure("Device I/O error");
  }
}

void WindowsConsole::play_tone(std::int16_t frequency_hz,
                               float duration_ticks) {
  tone_->play_tone(frequency_hz, duration_ticks);
}

void WindowsConsole::stop_tone() { tone_->stop_tone(); }

void WindowsConsole::write_report(std::string_view text) {
  screen_->write_plain(text);
}

bool WindowsConsole::report_asks_for_key() const {
  return streams_.input_is_console && streams_.output_is_console;
}

void WindowsConsole::take_any_key() {
  if (!keyboard_) return;
  Sleep(kBriefPauseMs);
  keyboard_->discard_pending();
  // Only a key that yields input counts.
  do {
    waiter_->wait(std::nullopt);
  } while (keyboard_->take_key().empty() && waiter_->has_keyboard());
}

void WindowsConsole::give_back() {
  if (keyboard_) keyboard_->give_back();
  give_back_everything();
}

std::unique_ptr<SystemConsole> open_console(Streams streams,
                                            std::string_view first_output) {
  return std::make_unique<WindowsConsole>(streams, first_output);
}

}  // namespace console
