#include "console/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using console::Position;
using console::Screen;

using testing_support::RecordingSink;

const std::string kBlanks(28, ' ');

TEST(VtRendererTest, EachOperationIsOneWriteOfItsBytes) {
  RecordingSink sink;
  console::VtRenderer renderer(sink, 80, 25);
  Screen screen({80, 25, {10, 1}}, &renderer, sink);

  screen.write_line("");
  screen.move_cursor(11, 1);
  screen.write_template("Pausing for ## seconds...", 3);
  screen.move_cursor(11, 1);
  screen.write_template("Pausing for ## seconds...", 2);
  const std::vector<std::string> expected = {
      // First access: default rendition, hidden cursor; then the line end.
      "\x1b[0m\x1b[?25l\x1b[11;1H",
      // The cursor already stands there: a move writes nothing.
      "Pausing for  3 seconds...",
      "\x1b[11;1H",
      "Pausing for  2 seconds...",
  };
  EXPECT_EQ(sink.writes, expected);
}

TEST(VtRendererTest, WindowScrollSetsAndResetsTheMargins) {
  RecordingSink sink;
  console::VtRenderer renderer(sink, 80, 25);
  // Found on row 25: the first access owes a scroll, the line end another.
  Screen screen({80, 25, {25, 1}}, &renderer, sink);
  screen.write_line("");
  const std::string scroll = "\x1b[1;24r\x1b[24;1H\x1b" "D\x1b[r";
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0], "\x1b[0m\x1b[?25l" + scroll + scroll + "\x1b[24;1H");
}

TEST(VtRendererTest, TheModelNotTheTerminalWraps) {
  RecordingSink sink;
  console::VtRenderer renderer(sink, 10, 5);
  Screen screen({10, 5, {1, 1}}, &renderer, sink);
  screen.write_template("abcdefghijkl", 0);
  // After column 10 the next character is addressed on the next row, and
  // the cursor is left where the terminal put it.
  EXPECT_EQ(sink.writes.back(), "\x1b[0m\x1b[?25l\x1b[1;1Habcdefghij\x1b[2;1Hkl");
}

TEST(PlainRendererTest, CarriageReturnsAndLineEndsOnly) {
  RecordingSink sink;
  console::PlainRenderer renderer(sink, {24, 1});
  Screen screen({80, 25, {24, 1}}, &renderer, sink);
  screen.write_line("");
  const std::int16_t row = screen.cursor_row();
  for (const std::int16_t n : {1, 0}) {
    screen.move_cursor(row, 1);
    screen.write_template("Pausing for ## seconds...", n);
  }
  screen.move_cursor(row, 1);
  screen.write_line(kBlanks);
  const std::string all = sink.all();
  EXPECT_EQ(all, "\r\nPausing for  1 seconds...\rPausing for  0 seconds...\r" + kBlanks + "\r\n");
  EXPECT_EQ(all.find('\x1b'), std::string::npos);
}

}  // namespace
