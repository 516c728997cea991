#include "console/screen.h"

#include <algorithm>
#include <cstdlib>

#include "ending/ending.h"

namespace console {

std::string fill_template(std::string_view templ, std::int16_t value) {
  const bool negative = value < 0;
  const int magnitude = std::abs(static_cast<int>(value));
  const std::string digits = std::to_string(magnitude);
  const std::size_t needed = digits.size() + (negative ? 1 : 0);
  std::string field;
  if (needed <= 2) {
    field.assign(2 - needed, ' ');
  } else {
    field = "%";  // too wide for the field, which grows to fit
  }
  if (negative) field += '-';
  field += digits;

  std::string text(templ);
  if (const auto at = text.find("##"); at != std::string::npos) {
    text.replace(at, 2, field);
  }
  return text;
}

Screen::Screen(const Setup& setup, ScreenRenderer* renderer,
               ByteSink& standard_output)
    : width_(setup.width),
      height_(setup.height),
      cursor_(setup.cursor),
      scroll_pending_(setup.cursor.row >= setup.height),
      renderer_(renderer),
      standard_output_(standard_output) {
  // Row H lies outside the text window: the cursor starts on H - 1 with the
  // scroll that the row it was found on still owes.
  if (scroll_pending_) cursor_.row = static_cast<std::int16_t>(height_ - 1);
  line_top_ = cursor_.row;
}

std::int16_t Screen::cursor_row() {
  std::int16_t row = cursor_.row;
  // Past the right edge: the row the next character will go on.
  if (cursor_.column > width_) {
    row = cursor_.row >= height_ - 1
              ? static_cast<std::int16_t>(height_ - 1)
              : static_cast<std::int16_t>(cursor_.row + 1);
  }
  line_row_ = static_cast<std::int16_t>(row - row_offset_);
  return *line_row_;
}

void Screen::move_cursor(std::int16_t row, std::int16_t column) {
  const int screen_row = row + row_offset_;
  if (screen_row < 1 || screen_row > height_ || column < 1 || column > width_) {
    ending::raise_failure("Illegal function call");
  }
  access();
  line_row_ = row;
  if (screen_row != line_top_) wrapped_rows_ = 0;  // another line's rows
  line_top_ = screen_row;
  cursor_ = {static_cast<std::int16_t>(screen_row), column};
  finish();
}

void Screen::follow_resize(std::int16_t width, std::int16_t height,
                           Position found) {
  if (!to_screen()) return;
  const int old_width = width_;
  width_ = width;
  height_ = height;
  found.row = std::clamp<std::int16_t>(found.row, 1, height);
  if (!accessed_) {
    // Nothing written yet, no row handed out: as if found at start.
    scroll_pending_ = found.row >= height;
    cursor_ = {
        scroll_pending_ ? static_cast<std::int16_t>(height - 1) : found.row,
        std::clamp<std::int16_t>(found.column, 1, width)};
    line_top_ = cursor_.row;
    renderer_->resize(width, height);
    return;
  }
  // The line kept whole moves up or down with the cursor's row.
  const int below_top = cursor_.row - line_top_;
  int top = found.row - below_top;
  bool rewrapped = false;
  if (width != old_width) {
    // A terminal that wraps its lines afresh keeps the cursor on the same
    // character of the line, which then stands in another column than the
    // one a terminal that cuts or pads its rows leaves it in.
    const int shown = std::min<int>(cursor_.column, old_width);
    const int offset = below_top * old_width + shown - 1;
    const int kept_column = std::min<int>(shown, width);
    if (found.column == offset % width + 1 && found.column != kept_column) {
      rewrapped = true;
      top = found.row - offset / width;
    }
  }
  row_offset_ = static_cast<std::int16_t>(row_offset_ + top - line_top_);
  // Found from the cursor, which the line's text may have left rows below
  // it: a window that lost those rows put the line off the top.
  if (line_row_ && *line_row_ + row_offset_ < 1)
    row_offset_ = static_cast<std::int16_t>(1 - *line_row_);
  line_top_ = std::max(top, 1);
  if (rewrapped) {
    cursor_ = found;
    wrapped_rows_ = found.row - line_top_;
  } else {
    cursor_ = {found.row, std::min<std::int16_t>(cursor_.column, width + 1)};
  }
  renderer_->resize(width, height);
  if (width != old_width && !rewrapped && wrapped_rows_ > 0) {
    // The whole width: a terminal that wrapped the line afresh but reports
    // the cursor where one that cuts its rows would (rxvt-unicode) has
    // joined the text into one of these rows, past the old width.
    blank_wrapped_rows(width);
    renderer_->end(cursor_);
  } else if (rewrapped && found.row >= height && wrapped_rows_ > 0) {
    // The text wrapped afresh onto row H, which lies outside the text
    // window: the next text scrolls the window over the rows above instead,
    // and would leave this tail behind.
    for (int column = 1; column < found.column; ++column)
      renderer_->put({height, static_cast<std::int16_t>(column)}, ' ');
    renderer_->end(cursor_);
  }
}

void Screen::blank_wrapped_rows(int columns) {
  const int last = std::min(line_top_ + wrapped_rows_, height_ - 1);
  for (int row = std::max(line_top_ + 1, 1); row <= last; ++row) {
    for (int column = 1; column <= columns; ++column) {
      renderer_->put(
          {static_cast<std::int16_t>(row), static_cast<std::int16_t>(column)},
          ' ');
    }
  }
  wrapped_rows_ = 0;
}

void Screen::write_text(std::string_view text) {
  fit(text.size());
  for (const char ch : text) put_char(ch);
  finish();
}

void Screen::write_line(std::string_view text) {
  fit(text.size());
  for (const char ch : text) put_char(ch);
  new_line();
  finish();
}

void Screen::write_template(std::string_view templ, std::int16_t value) {
  for (const char ch : fill_template(templ, value)) put_char(ch);
  finish();
}

void Screen::write_plain(std::string_view text) {
  if (!to_screen()) {
    pending_.append(text);
    finish();
    return;
  }
  for (const char ch : text) {
    if (ch == '\r') {
      access();
      cursor_.column = 1;
    } else if (ch == '\n') {
      access();
      const std::int16_t column = cursor_.column;
      new_line();
      cursor_.column = column;
    } else {
      put_char(ch);
    }
  }
  finish();
}

void Screen::access() {
  if (accessed_) return;
  accessed_ = true;
  if (!to_screen()) return;
  renderer_->first_access();
  if (scroll_pending_) renderer_->scroll_window();
}

void Screen::put_char(char ch) {
  if (!to_screen()) {
    pending_ += ch;
    ++output_column_;  // wraps at 256 like the 8-bit counter it models
    return;
  }
  access();
  if (cursor_.column > width_) wrap();
  renderer_->put(cursor_, ch);
  ++cursor_.column;
}

void Screen::wrap() {
  // A text on the caller's line that wraps past the window's last row
  // scrolls the line up with the window: the caller's row follows it, so
  // that the next text goes over the same rows and not over its tail.
  // (Never above the top row, so that the line can still be moved to.)
  const bool callers_line = line_row_ && *line_row_ + row_offset_ == line_top_;
  const int top_before = line_top_;
  line_end();
  const bool scrolled = line_top_ < top_before;
  if (callers_line && scrolled && line_top_ >= 1)
    row_offset_ = static_cast<std::int16_t>(row_offset_ - 1);
  wrapped_rows_ = std::max(wrapped_rows_, cursor_.row - line_top_);
}

void Screen::new_line() {
  line_end();
  line_top_ = cursor_.row;
  wrapped_rows_ = 0;
}

void Screen::line_end() {
  if (!to_screen()) {
    pending_ += "\r\n";
    output_column_ = 1;
    return;
  }
  access();
  cursor_.column = 1;
  if (cursor_.row >= height_) {
    cursor_.row = static_cast<std::int16_t>(height_ - 1);
    scroll();
  } else if (cursor_.row == height_ - 1) {
    scroll();
  } else {
    ++cursor_.row;
  }
}

void Screen::scroll() {
  renderer_->scroll_window();
  --line_top_;  // moved up with the window
}

void Screen::fit(std::size_t length) {
  const std::size_t column = to_screen()
                                 ? static_cast<std::size_t>(cursor_.column)
                                 : (output_column_ == 0 ? 256 : output_column_);
  const auto width = static_cast<std::size_t>(width_);
  const bool fits = column - 1 <= width && length <= width - (column - 1);
  // At column 1 a long text wraps character by character instead.
  if (!fits && column != 1) new_line();
}

void Screen::finish() {
  if (to_screen()) {
    if (accessed_) renderer_->end(cursor_);
    return;
  }
  if (pending_.empty()) return;
  standard_output_.write(pending_);
  pending_.clear();
}

}  // namespace console
