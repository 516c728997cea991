// The screen model's effects on the Windows console, and the byte sinks of
// standard output and of the console.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace console {

// Writes to a file or pipe with WriteFile. A failed or partial write loses
// that output and the program goes on, as on a full disk.
class HandleSink final : public ByteSink {
 public:
  explicit HandleSink(HANDLE handle) : handle_(handle) {}
  void write(std::string_view bytes) override;

 private:
  HANDLE handle_;
};

// Writes to the console with WriteConsoleA, in the console's code page, to
// the last byte.
class ConsoleSink final : public ByteSink {
 public:
  explicit ConsoleSink(HANDLE output) : output_(output) {}
  void write(std::string_view bytes) override;

 private:
  HANDLE output_;
};

// The console as found: its screen buffer, the window over it, and the
// modes that choose the renderer.
struct ConsoleLayout {
  COORD buffer{};
  SMALL_RECT window{};
  // The cell attributes at the cursor: what the program writes and blanks
  // with, so that a coloured console keeps its colours.
  WORD attributes = 7;
  Screen::Setup setup;
  // The console interprets escape sequences (virtual-terminal processing).
  bool takes_escapes = false;
};
// Brings a cursor that the window was scrolled away from into view, as
// typing does, and takes the layout from there. False when `output` is no
// console screen buffer.
bool find_layout(HANDLE output, ConsoleLayout& layout);

// The text window, rows 1 to H - 1 of the console's window, scrolled so
// that no line of the buffer is lost: while there is room below the window
// (a blank row below it), the window moves down one row and the rows from
// the window's bottom row to that blank one go down with it; at the
// buffer's end the whole buffer above the bottom row moves up, its oldest
// line dropping out as it does when the console writes a line end there.
// Whole rows of the buffer move, however much wider it is than the window.
// The window keeps the size it has when it moves, so that a resize during
// the run stays.
class TextWindow {
 public:
  TextWindow(HANDLE output, const ConsoleLayout& layout);
  void scroll();
  // The window as the screen model's rows and columns now lie on it.
  const SMALL_RECT& window() const { return window_; }
  // The buffer cell of the model's (row, column).
  COORD at(Position cell) const;

 private:
  // The first row from `from` on that holds only spaces or NULs, whatever
  // their attributes; none when there is none.
  std::optional<SHORT> first_blank_row(SHORT from) const;
  void blank_row(SHORT row) const;

  HANDLE output_;
  COORD buffer_;
  SMALL_RECT window_;
  CHAR_INFO blank_{};
};

// For the console's own screen buffer: characters written with WriteConsoleA
// at positions set with SetConsoleCursorPosition, the text window scrolled
// as TextWindow does. Rows and columns are the window's, counted from its top
// left. At the first access the text attribute becomes the one found at the
// cursor, the cursor is hidden and the console's own wrap at the end of a row
// is switched off, so that it never scrolls the buffer; each change is
// recorded for the end.
class ConsoleRenderer final : public ScreenRenderer {
 public:
  ConsoleRenderer(HANDLE output, const ConsoleLayout& layout);

  void first_access() override;
  void put(Position cell, char ch) override;
  void scroll_window() override;
  void end(Position cursor) override;
  // Rows are addressed in the screen buffer, whose lines do not move when
  // the window changes size: nothing to follow.
  void resize(int, int) override {}

 private:
  void flush();

  HANDLE output_;
  WORD attributes_;
  TextWindow text_window_;
  Position run_start_{1, 1};
  std::string run_;  // characters for consecutive cells from run_start_
};

// For a console that interprets escape sequences: the cursor hidden and
// placed with them, the characters written as for a terminal, and the text
// window scrolled and the attribute set through the console's API as for
// ConsoleRenderer, so that both look the same.
class EscapeRenderer final : public ScreenRenderer {
 public:
  EscapeRenderer(HANDLE output, const ConsoleLayout& layout);

  void first_access() override;
  void put(Position cell, char ch) override;
  void scroll_window() override;
  void end(Position cursor) override;
  void resize(int, int) override {}

 private:
  void flush();

  HANDLE output_;
  WORD attributes_;
  int width_;
  TextWindow text_window_;
  bool known_ = false;  // whether the console's cursor stands at at_
  Position at_{1, 1};
  std::string out_;
};

}  // namespace console
