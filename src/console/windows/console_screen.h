// The screen model's effects on the Windows console, and the byte sinks of
// standard output and of the console.
#pragma once

#include <windows.h>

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

// The console as found: the window's size, the cursor within it, and the
// modes that choose the renderer.
struct ConsoleLayout {
  SMALL_RECT window{};
  Screen::Setup setup;
  // The console interprets escape sequences (virtual-terminal processing).
  bool takes_escapes = false;
};
// False when `output` is no console screen buffer.
bool find_layout(HANDLE output, ConsoleLayout& layout);

// For the console's own screen buffer: characters written with WriteConsoleA
// at positions set with SetConsoleCursorPosition, the text window scrolled
// with ScrollConsoleScreenBuffer clipped to rows 1 to H - 1. Rows and columns
// are the window's, counted from its top left. At the first access the text
// attribute becomes light grey on black, the cursor is hidden and the
// console's own wrap at the end of a row is switched off, so that it never
// scrolls the buffer; each change is recorded for the end.
class ConsoleRenderer final : public ScreenRenderer {
 public:
  ConsoleRenderer(HANDLE output, SMALL_RECT window);

  void first_access() override;
  void put(Position cell, char ch) override;
  void scroll_window() override;
  void end(Position cursor) override;
  // Rows are addressed in the screen buffer, whose lines do not move when
  // the window changes size: nothing to follow.
  void resize(int, int) override {}

 private:
  COORD at(Position cell) const;
  void flush();

  HANDLE output_;
  SMALL_RECT window_;
  Position run_start_{1, 1};
  std::string run_;  // characters for consecutive cells from run_start_
};

// Records the cursor's shape and visibility and the text attribute, to be
// put back at the end: for the escape-sequence renderer, which changes them
// with escape sequences.
void keep_cursor_and_attribute(HANDLE output);

}  // namespace console
