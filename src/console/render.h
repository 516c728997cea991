// Renderers that turn the screen model's effects into a terminal's bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace console {

// Escape sequences the program sends, each named once.
namespace vt {
inline constexpr std::string_view kResetRendition = "\x1b[0m";  // SGR 0
inline constexpr std::string_view kHideCursor = "\x1b[?25l";    // DECTCEM off
inline constexpr std::string_view kShowCursor = "\x1b[?25h";    // DECTCEM on
// LF: down, scrolling at the bottom margin. The index (IND, ESC D) is the
// same on paper, but terminology does not blank the region's new bottom
// line after it, and the scroll-up (SU, CSI S) is not the VT100's own: a
// line end is what every terminal scrolls on. (ONLCR may add a CR: the
// cursor is at column 1 already.)
inline constexpr std::string_view kLineFeed = "\n";
inline constexpr std::string_view kResetMargins =
    "\x1b[r";  // DECSTBM, whole screen; homes the cursor
inline constexpr std::string_view kQueryCursor =
    "\x1b[6n";  // DSR 6: answered with CSI row ; col R
inline constexpr std::string_view kQueryAttributes =
    "\x1b[c";  // DA1: answered with CSI ? ... c
// CUP: the cursor to (row, column).
std::string cursor_to(int row, int column);
// DECSTBM: scroll margins from `top` to `bottom`; homes the cursor.
std::string margins(int top, int bottom);
}  // namespace vt

// For terminals with cursor addressing: every character goes where the model
// puts it, addressed absolutely whenever the terminal's cursor might stand
// elsewhere, so the terminal's own auto-wrap never decides anything. A window
// scroll sets the margins to rows 1 to H - 1 for that one scroll only, so that
// a killed program never leaves a region behind.
class VtRenderer final : public ScreenRenderer {
 public:
  VtRenderer(ByteSink& sink, int width, int height);

  void first_access() override;
  void put(Position cell, char ch) override;
  void scroll_window() override;
  // Sends an operation's bytes; one that only moved the cursor is sent
  // with the next (or by flush()).
  void end(Position cursor) override;
  void flush() override;
  void resize(int width, int height) override;

 private:
  void send(Position cursor);

  ByteSink& sink_;
  int width_;
  int height_;
  bool known_ = false;  // whether the terminal's cursor stands at at_
  Position at_{1, 1};
  std::string out_;
  bool drew_ = false;             // out_ holds a character or a scroll
  std::optional<Position> owed_;  // a cursor move not sent yet
};

// For terminals without cursor addressing (TERM=dumb), or whose cursor row is
// unknown: no escape sequences at all. A return to column 1 is CR, a line
// end or a scroll is CR LF, and the terminal's own scrolling does the rest.
class PlainRenderer final : public ScreenRenderer {
 public:
  PlainRenderer(ByteSink& sink, Position start);

  void first_access() override {}
  void put(Position cell, char ch) override;
  void scroll_window() override { ++scrolls_; }
  void end(Position cursor) override;
  // Carriage returns and line ends are relative: nothing to follow.
  void resize(int, int) override {}

 private:
  void go_to(Position cell);

  ByteSink& sink_;
  Position at_;      // where the terminal's cursor stands, in model terms
  int scrolls_ = 0;  // window scrolls since the last output
  std::string out_;
};

}  // namespace console
