#include "console/windows/console_screen.h"

#include <algorithm>

#include "console/windows/console_undo.h"

namespace console {

namespace {

constexpr WORD kLightGreyOnBlack = 7;

}  // namespace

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

bool find_layout(HANDLE output, ConsoleLayout& layout) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  DWORD mode = 0;
  if (!GetConsoleMode(output, &mode) ||
      !GetConsoleScreenBufferInfo(output, &info)) {
    return false;
  }
  layout.window = info.srWindow;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  const int height = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (width < 1 || height < 2) return false;
  layout.setup.width = static_cast<std::int16_t>(width);
  layout.setup.height = static_cast<std::int16_t>(height);
  // A cursor outside the window (the user scrolled away) counts from the
  // nearest row and column inside it.
  layout.setup.cursor = {
      static_cast<std::int16_t>(std::clamp(
          info.dwCursorPosition.Y - info.srWindow.Top + 1, 1, height)),
      static_cast<std::int16_t>(std::clamp(
          info.dwCursorPosition.X - info.srWindow.Left + 1, 1, width))};
  layout.takes_escapes = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  return true;
}

void keep_cursor_and_attribute(HANDLE output) {
  CONSOLE_CURSOR_INFO cursor{};
  if (GetConsoleCursorInfo(output, &cursor)) record_cursor(output, cursor);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output, &info)) {
    record_attribute(output, info.wAttributes);
  }
}

ConsoleRenderer::ConsoleRenderer(HANDLE output, SMALL_RECT window)
    : output_(output), window_(window) {}

void ConsoleRenderer::first_access() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(output_, &info)) {
    record_attribute(output_, info.wAttributes);
    SetConsoleTextAttribute(output_, kLightGreyOnBlack);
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

COORD ConsoleRenderer::at(Position cell) const {
  return {static_cast<SHORT>(window_.Left + cell.column - 1),
          static_cast<SHORT>(window_.Top + cell.row - 1)};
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
  SetConsoleCursorPosition(output_, at(run_start_));
  ConsoleSink(output_).write(run_);
  run_.clear();
}

void ConsoleRenderer::scroll_window() {
  flush();
  const SHORT bottom = static_cast<SHORT>(window_.Bottom - 1);  // row H - 1
  const SMALL_RECT text_window{window_.Left, window_.Top, window_.Right,
                               bottom};
  const SMALL_RECT moved{window_.Left, static_cast<SHORT>(window_.Top + 1),
                         window_.Right, bottom};
  CHAR_INFO blank{};
  blank.Char.AsciiChar = ' ';
  blank.Attributes = kLightGreyOnBlack;
  if (moved.Top <= moved.Bottom) {
    ScrollConsoleScreenBuffer(output_, &moved, &text_window,
                              {window_.Left, window_.Top}, &blank);
  } else {
    // A window of two rows: the text window is row 1 alone, and scrolling
    // it blanks it.
    DWORD written = 0;
    const COORD first = at({1, 1});
    const DWORD width = static_cast<DWORD>(window_.Right - window_.Left + 1);
    FillConsoleOutputCharacterA(output_, ' ', width, first, &written);
    FillConsoleOutputAttribute(output_, kLightGreyOnBlack, width, first,
                               &written);
  }
}

void ConsoleRenderer::end(Position cursor) {
  flush();
  // Past the right edge the console's cursor stays on the last column.
  const std::int16_t width =
      static_cast<std::int16_t>(window_.Right - window_.Left + 1);
  SetConsoleCursorPosition(output_,
                           at({cursor.row, std::min(cursor.column, width)}));
}

}  // namespace console
