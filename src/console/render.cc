#include "console/render.h"

namespace console {

namespace vt {

std::string cursor_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string margins(int top, int bottom) {
  return "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
}

}  // namespace vt

VtRenderer::VtRenderer(ByteSink& sink, int width, int height)
    : sink_(sink), width_(width), height_(height) {}

void VtRenderer::first_access() {
  // The model's light grey on black is the terminal's default rendition.
  out_ += vt::kResetRendition;
  out_ += vt::kHideCursor;
}

void VtRenderer::put(Position cell, char ch) {
  drew_ = true;
  if (!known_ || at_.row != cell.row || at_.column != cell.column) {
    out_ += vt::cursor_to(cell.row, cell.column);
  }
  out_ += ch;
  at_ = {cell.row, static_cast<std::int16_t>(cell.column + 1)};
  // After the last column the terminal waits to wrap on its own; the next
  // character is addressed explicitly instead.
  known_ = cell.column < width_;
}

void VtRenderer::scroll_window() {
  drew_ = true;
  out_ += vt::margins(1, height_ - 1);
  out_ += vt::cursor_to(height_ - 1, 1);
  out_ += vt::kLineFeed;
  out_ += vt::kResetMargins;
  known_ = false;
}

void VtRenderer::end(Position cursor) {
  // A move alone waits for the text that follows it, which addresses its
  // first cell anyway: one write for the two. The hidden cursor shows no
  // difference.
  if (!drew_) {
    owed_ = cursor;
    return;
  }
  send(cursor);
}

void VtRenderer::flush() {
  if (owed_) send(*owed_);
}

void VtRenderer::send(Position cursor) {
  owed_.reset();
  drew_ = false;
  // Past the right edge the cursor stays where the last character left it.
  if (cursor.column <= width_ &&
      (!known_ || at_.row != cursor.row || at_.column != cursor.column)) {
    out_ += vt::cursor_to(cursor.row, cursor.column);
    at_ = cursor;
    known_ = true;
  }
  if (out_.empty()) return;
  sink_.write(out_);
  out_.clear();
}

void VtRenderer::resize(int width, int height) {
  width_ = width;
  height_ = height;
  known_ = false;
}

PlainRenderer::PlainRenderer(ByteSink& sink, Position start)
    : sink_(sink), at_(start) {}

void PlainRenderer::go_to(Position cell) {
  // Only downward and leftward motion can be expressed; every line the model
  // moved down or scrolled is one CR LF.
  int newlines = scrolls_ + (cell.row > at_.row ? cell.row - at_.row : 0);
  scrolls_ = 0;
  if (newlines > 0) {
    while (newlines-- > 0) out_ += "\r\n";
    at_.column = 1;
  }
  at_.row = cell.row;
  if (cell.column < at_.column) {
    out_ += '\r';
    at_.column = 1;
  }
  while (at_.column < cell.column) {
    out_ += ' ';
    ++at_.column;
  }
}

void PlainRenderer::put(Position cell, char ch) {
  go_to(cell);
  out_ += ch;
  ++at_.column;
}

void PlainRenderer::end(Position cursor) {
  go_to(cursor);
  sink_.write(out_);
  out_.clear();
}

}  // namespace console
