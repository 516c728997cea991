#include "console/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_texts.h"
#include "test_support.h"

namespace {

using testing_support::countdown_text;
using testing_support::kBlanks;
using testing_support::kCountdownTemplate;

using console::Position;
using console::Screen;

using testing_support::RecordingSink;

TEST(VtRendererTest, EachStepIsOneWriteItsMoveJoinedToItsText) {
  RecordingSink sink;
  console::VtRenderer renderer(sink, 80, 25);
  Screen screen({80, 25, {10, 1}}, &renderer, sink);

  screen.write_line("");
  screen.move_cursor(11, 1);
  screen.write_template(kCountdownTemplate, 3);
  screen.move_cursor(11, 1);
  screen.write_template(kCountdownTemplate, 2);
  screen.move_cursor(5, 1);
  EXPECT_EQ(sink.writes.size(), 2u);  // a move alone waits for its text
  screen.flush();
  const std::vector<std::string> expected = {
      // First access: default rendition, hidden cursor; the line end and
      // the move go with the first text.
      "\x1b[0m\x1b[?25l\x1b[11;1H" + countdown_text(3),
      "\x1b[11;1H" + countdown_text(2),
      // Sent when the cursor is about to matter: a wait, a query, the end.
      "\x1b[5;1H",
  };
  EXPECT_EQ(sink.writes, expected);
  screen.flush();
  EXPECT_EQ(sink.writes.size(), 3u);  // nothing owed any more
}

TEST(VtRendererTest, WindowScrollSetsAndResetsTheMargins) {
  RecordingSink sink;
  console::VtRenderer renderer(sink, 80, 25);
  // Found on row 25: the first access owes a scroll, the line end another.
  Screen screen({80, 25, {25, 1}}, &renderer, sink);
  screen.write_line("");
  const std::string scroll = "\x1b[1;24r\x1b[24;1H\n\x1b[r";
  ASSERT_EQ(sink.writes.size(), 1u);
  EXPECT_EQ(sink.writes[0],
            "\x1b[0m\x1b[?25l" + scroll + scroll + "\x1b[24;1H");
}

TEST(VtRendererTest, TheModelNotTheTerminalWraps) {
  RecordingSink sink;
  console::VtRenderer renderer(sink, 10, 5);
  Screen screen({10, 5, {1, 1}}, &renderer, sink);
  screen.write_template("abcdefghijkl", 0);
  // After column 10 the next character is addressed on the next row, and
  // the cursor is left where the terminal put it.
  EXPECT_EQ(sink.writes.back(),
            "\x1b[0m\x1b[?25l\x1b[1;1Habcdefghij\x1b[2;1Hkl");
}

TEST(PlainRendererTest, CarriageReturnsAndLineEndsOnly) {
  RecordingSink sink;
  console::PlainRenderer renderer(sink, {24, 1});
  Screen screen({80, 25, {24, 1}}, &renderer, sink);
  screen.write_line("");
  const std::int16_t row = screen.cursor_row();
  for (const std::int16_t n : {1, 0}) {
    screen.move_cursor(row, 1);
    screen.write_template(kCountdownTemplate, n);
  }
  screen.move_cursor(row, 1);
  screen.write_line(kBlanks);
  const std::string all = sink.all();
  EXPECT_EQ(all, "\r\n" + countdown_text(1) + "\r" + countdown_text(0) + "\r" +
                     kBlanks + "\r\n");
  EXPECT_EQ(all.find('\x1b'), std::string::npos);
}

}  // namespace
