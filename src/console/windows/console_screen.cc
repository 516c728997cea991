#include "console/windows/console_screen.h"

#include <algorithm>
#include <optional>

#include "console/render.h"
#include "console/windows/console_undo.h"

namespace console {

void HandleSink::write(std::string_view bytes) {
  DWORD written = 0;
  if (bytes.empty()) return;
  WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
            nullptr);
}

void ConsoleSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteConsoleA(output_, bytes.data(), static_cast<DWORD>(bytes.size()),
                       &written, nullptr) ||
        written == 0) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

namespace {

// The window moved, as little as it takes, so that it holds `cursor`: the
// cursor ends on the window's edge it came in from, as typing brings it.
SMALL_RECT window_around(SMALL_RECT window, COORD cursor) {
  const SHORT height = static_cast<SHORT>(window.Bottom - window.Top);
  const SHORT width = static_cast<SHORT>(window.Right - window.Left);
  if (cursor.Y > window.Bottom)
    window.Top = static_cast<SHORT>(cursor.Y - height);
  if (cursor.Y < window.Top) window.Top = cursor.Y;
  if (cursor.X > window.Right)
    window.Left = static_cast<SHORT>(cursor.X - width);
  if (cursor.X < window.Left) window.Left = cursor.X;
  window.Bottom = static_cast<SHORT>(window.Top + height);
  window.Right = static_cast<SHORT>(window.Left + width);
  return window;
}

}  // namespace

bool find_layout(HANDLE output, ConsoleLayout& layout) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  DWORD mode = 0;
  if (!GetConsoleMode(output, &mode) ||
      !GetConsoleScreenBufferInfo(output, &info)) {
    return false;
  }
  const SMALL_RECT around = window_around(info.srWindow, info.dwCursorPosition);
  if (around.Top != info.srWindow.Top || around.Left != info.srWindow.Left) {
    if (SetConsoleWindowInfo(output, TRUE, &around)) info.srWindow = around;
  }
  layout.buffer = info.dwSize;
  layout.window = info.srWindow;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (width < 1 || height < 2) return false;
  layout.setup.width = static_cast<std::int16_t>(width);
  layout.setup.height = static_cast<std::int16_t>(height);
  // Where the window could not be moved, the cursor counts from the nearest
  // row and column inside it.
  layout.setup.cursor = {
      static_cast<std::int16_t>(std::clamp(
          info.dwCursorPosition.Y - info.srWindow.Top + 1, 1, height)),
      static_cast<std::int16_t>(std::clamp(
          info.dwCursorPosition.X - info.srWindow.Left + 1, 1, width))};
  WORD attributes = 0;
  DWORD read = 0;
  layout.attributes =
      ReadConsoleOutputAttribute(output, &attributes, 1, info.dwCursorPosition,
                                 &read) &&
              read == 1
          ? attributes
          : info.wAttributes;
  layout.takes_escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  return true;
}

TextWindow::TextWindow(HANDLE output, const ConsoleLayout& layout)
    : output_(output), buffer_(layout.buffer), window_(layout.window) {
  blank_.Char.AsciiChar = ' ';
  blank_.Attributes = layout.attributes;
}

COORD TextWindow::at(Position cell) const {
  return {static_cast<SHORT>(window_.Left + cell.column - 1),
          static_cast<SHORT>(window_.Top + cell.row - 1)};
}

std::optional<SHORT> TextWindow::first_blank_row(SHORT from) const {
  // Read some rows at a time: below the window a buffer holds thousands.
  constexpr SHORT kRowsAtOnce = 64;
  const std::size_t width = static_cast<std::size_t>(buffer_.X);
  std::string text;
  for (SHORT row = from; row < buffer_.Y;) {
    const SHORT rows =
        std::min<SHORT>(kRowsAtOnce, static_cast<SHORT>(buffer_.Y - row));
    text.assign(width * static_cast<std::size_t>(rows), ' ');
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterA(output_, text.data(),
                                     static_cast<DWORD>(text.size()), {0, row},
                                     &read)) {
      return std::nullopt;
    }
    const SHORT whole = static_cast<SHORT>(read / width);
    if (whole == 0) return std::nullopt;
    for (SHORT n = 0; n < whole; ++n) {
      const std::string_view cells = std::string_view(text).substr(
          static_cast<std::size_t>(n) * width, width);
      if (cells.find_first_not_of(std::string_view(" \0", 2)) ==
          std::string_view::npos) {
        return static_cast<SHORT>(row + n);
      }
    }
    row = static_cast<SHORT>(row + whole);
  }
  return std::nullopt;
}

void TextWindow::blank_row(SHORT row) const {
  DWORD written = 0;
  const DWORD width = static_cast<DWORD>(buffer_.X);
  FillConsoleOutputCharacterA(output_, ' ', width, {0, row}, &written);
  FillConsoleOutputAttribute(output_, blank_.Attributes, width, {0, row},
                             &written);
}

void TextWindow::scroll() {
  // The window as it is now: a size the user gave it during the run stays.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  SMALL_RECT shown = window_;
  if (GetConsoleScreenBufferInfo(output_, &info)) {
    buffer_ = info.dwSize;
    shown = info.srWindow;
  }
  const SHORT last = static_cast<SHORT>(buffer_.Y - 1);
  const SHORT right = static_cast<SHORT>(buffer_.X - 1);
  const SHORT bottom = window_.Bottom;  // row H
  // Below the window there is mostly nothing (thousands of blank rows in a
  // default console): then the window moves down one row, and the rows from
  // the bottom row to the first blank one below it go down with it, the
  // blank row taking their place. Only where no row below is blank does a
  // line have to go.
  if (bottom < last) {
    const std::optional<SHORT> blank =
        first_blank_row(static_cast<SHORT>(bottom + 1));
    const SHORT top = static_cast<SHORT>(window_.Top + 1);
    const SMALL_RECT moved{shown.Left, top, shown.Right,
                           static_cast<SHORT>(top + shown.Bottom - shown.Top)};
    if (blank && SetConsoleWindowInfo(output_, TRUE, &moved)) {
      window_ = {window_.Left, top, window_.Right,
                 static_cast<SHORT>(bottom + 1)};
      const SMALL_RECT going_down{0, bottom, right,
                                  static_cast<SHORT>(*blank - 1)};
      ScrollConsoleScreenBuffer(output_, &going_down, nullptr,
                                {0, static_cast<SHORT>(bottom + 1)}, &blank_);
      // The row left behind is the text window's new, blank bottom row.
      blank_row(bottom);
      return;
    }
  }
  if (bottom >= 2) {
    // Rows 0 to H - 1 of the buffer move up one; the fill blanks the text
    // window's bottom row.
    const SMALL_RECT above{0, 1, right, static_cast<SHORT>(bottom - 1)};
    ScrollConsoleScreenBuffer(output_, &above, nullptr, {0, 0}, &blank_);
  } else {
    blank_row(static_cast<SHORT>(bottom - 1));  // the text window is one row
  }
}

ConsoleRenderer::ConsoleRenderer(HANDLE output, const ConsoleLayout& layout)
    : output_(output),
      attributes_(layout.attributes),
      text_window_(output, layout) {}

void ConsoleRenderer::first_access() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_, &info)) {
    record_attribute(output_, info.wAttributes);
    SetConsoleTextAttribute(output_, attributes_);
  }
  DWORD mode = 0;
  if (GetConsoleMode(output_, &mode)) {
    record_mode(output_, mode);
    SetConsoleMode(output_,
                   mode & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT));
  }
  CONSOLE_CURSOR_INFO cursor{};
  if (GetConsoleCursorInfo(output_, &cursor)) {
    record_cursor(output_, cursor);
    cursor.bVisible = FALSE;
    SetConsoleCursorInfo(output_, &cursor);
  }
}

void ConsoleRenderer::put(Position cell, char ch) {
  const bool follows =
      !run_.empty() && cell.row == run_start_.row &&
      cell.column == run_start_.column + static_cast<int>(run_.size());
  if (!follows) {
    flush();
    run_start_ = cell;
  }
  run_ += ch;
}

void ConsoleRenderer::flush() {
  if (run_.empty()) return;
  SetConsoleCursorPosition(output_, text_window_.at(run_start_));
  ConsoleSink(output_).write(run_);
  run_.clear();
}

void ConsoleRenderer::scroll_window() {
  flush();
  text_window_.scroll();
}

void ConsoleRenderer::end(Position cursor) {
  flush();
  // Past the right edge the console's cursor stays on the last column.
  const SMALL_RECT& window = text_window_.window();
  const std::int16_t width =
      static_cast<std::int16_t>(window.Right - window.Left + 1);
  SetConsoleCursorPosition(
      output_, text_window_.at({cursor.row, std::min(cursor.column, width)}));
}

EscapeRenderer::EscapeRenderer(HANDLE output, const ConsoleLayout& layout)
    : output_(output),
      attributes_(layout.attributes),
      width_(layout.setup.width),
      text_window_(output, layout) {}

void EscapeRenderer::first_access() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_, &info)) {
    record_attribute(output_, info.wAttributes);
    SetConsoleTextAttribute(output_, attributes_);
  }
  // Hidden with an escape sequence below, shown again through the API.
  CONSOLE_CURSOR_INFO cursor{};
  if (GetConsoleCursorInfo(output_, &cursor)) record_cursor(output_, cursor);
  out_ += vt::kHideCursor;
}

void EscapeRenderer::put(Position cell, char ch) {
  if (!known_ || at_.row != cell.row || at_.column != cell.column) {
    out_ += vt::cursor_to(cell.row, cell.column);
  }
  out_ += ch;
  at_ = {cell.row, static_cast<std::int16_t>(cell.column + 1)};
  // After the last column the console waits to wrap on its own; the next
  // character is addressed explicitly instead.
  known_ = cell.column < width_;
}

void EscapeRenderer::flush() {
  if (out_.empty()) return;
  ConsoleSink(output_).write(out_);
  out_.clear();
}

void EscapeRenderer::scroll_window() {
  flush();
  text_window_.scroll();
  // Escape sequences address the window, which may have moved.
  known_ = false;
}

void EscapeRenderer::end(Position cursor) {
  // Past the right edge the cursor stays where the last character left it.
  if (cursor.column <= width_ &&
      (!known_ || at_.row != cursor.row || at_.column != cursor.column)) {
    out_ += vt::cursor_to(cursor.row, cursor.column);
    at_ = cursor;
    known_ = true;
  }
  flush();
}

}  // namespace console
