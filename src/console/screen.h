// The screen model: W columns by H rows, a text window of rows 1 to H - 1
// that line ends scroll, and a cursor that may stand past the right edge.
// The model alone decides every wrap and scroll; a ScreenRenderer turns its
// effects into a terminal's bytes, and when standard output is not the
// screen the texts go to it as a byte stream with an 8-bit output column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace console {

struct Position {
  std::int16_t row;
  std::int16_t column;
};

// Takes the bytes of one whole operation; the real one writes them with one
// write(2).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

// The model's effects on a real screen. Each operation's effects are followed
// by end(), so that a renderer can send them with one write.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // Once, before the first effect on the screen.
  virtual void first_access() = 0;
  // One character into the cell at (row, column).
  virtual void put(Position cell, char ch) = 0;
  // Rows 1 to H - 1 move up one; row H - 1 becomes blank; row H stays.
  virtual void scroll_window() = 0;
  // The operation is over; the cursor stands at `cursor` (column W + 1 when
  // past the right edge).
  virtual void end(Position cursor) = 0;
  // Sends what end() left for later (a renderer may hold a cursor move back
  // to send it with the next text): before the terminal's cursor is shown,
  // asked for or waited at.
  virtual void flush() {}
  // The window is now `width` by `height`, and the terminal's cursor may
  // stand anywhere.
  virtual void resize(int width, int height) = 0;
};

// The text of `templ` with its "##" field filled from `value`: right-aligned
// in two positions, or "%" and all the digits when that is too narrow.
std::string fill_template(std::string_view templ, std::int16_t value);

class Screen {
 public:
  struct Setup {
    std::int16_t width = 80;
    std::int16_t height = 25;
    // Where the cursor was found; row H means a scroll is pending.
    Position cursor = {1, 1};
  };

  // `renderer` is null when standard output is not the screen: the texts
  // then go to `standard_output` and the screen is never touched.
  Screen(const Setup& setup, ScreenRenderer* renderer,
         ByteSink& standard_output);

  // Rows here are the rows as they were numbered at start; after a resize
  // the terminal may show them elsewhere (see follow_resize). The row given
  // out, like the row last moved to, is the line the caller keeps coming
  // back to.
  std::int16_t cursor_row();
  // Fails with "Illegal function call" outside the screen's rows and 1..W.
  void move_cursor(std::int16_t row, std::int16_t column);
  void write_text(std::string_view text);
  void write_line(std::string_view text);
  void write_template(std::string_view templ, std::int16_t value);

  // The failure report's plain character output: 13 returns to column 1, 10
  // goes down one line, no fit rule.
  void write_plain(std::string_view text);

  // The window is now `width` by `height`, and the terminal shows the cursor
  // at `found`: a terminal moves its lines when the window changes, so the
  // rows taken at start are found again by the cursor's line. The text
  // window becomes that of the new size. Where the caller's line would then
  // lie above the top (its text wrapped below it, and the window lost those
  // rows), the top row is that line, so that it can still be moved to.
  // A new width may have made the terminal wrap the line's text afresh,
  // which shows in the column it moved the cursor to; where it did not, the
  // rows the text wrapped over below the line are blanked, since a text
  // written at the new width no longer covers them.
  void follow_resize(std::int16_t width, std::int16_t height, Position found);

  std::int16_t width() const { return width_; }
  std::int16_t height() const { return height_; }
  // On the screen as it is now.
  Position cursor() const { return cursor_; }
  // Sends whatever the renderer still holds back.
  void flush() {
    if (to_screen()) renderer_->flush();
  }
  // Whether the screen itself has been touched (never without a renderer).
  bool accessed() const { return accessed_ && renderer_ != nullptr; }

 private:
  bool to_screen() const { return renderer_ != nullptr; }
  void access();
  void put_char(char ch);
  // The cursor to column 1 of the next row, scrolling at the window's end:
  // a text wrapping, or a new line begun.
  void line_end();
  void wrap();
  void new_line();
  void blank_wrapped_rows(int columns);
  void scroll();
  void fit(std::size_t length);
  void finish();

  std::int16_t width_;
  std::int16_t height_;
  Position cursor_;  // on the screen as it is now
  // Screen row minus the row the caller knows the same line by.
  std::int16_t row_offset_ = 0;
  // The caller's row of the line it comes back to, once it has one.
  std::optional<std::int16_t> line_row_;
  // The screen row the text at the cursor began on, and how many rows below
  // it that line's texts have wrapped over.
  int line_top_ = 1;
  int wrapped_rows_ = 0;
  bool scroll_pending_;
  bool accessed_ = false;
  ScreenRenderer* renderer_;
  ByteSink& standard_output_;
  // Column reached in the byte stream, modulo 256 (0 stands for 256).
  std::uint8_t output_column_ = 1;
  std::string pending_;  // standard-output bytes of the operation under way
};

}  // namespace console
