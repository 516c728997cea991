#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ending/ending.h"
#include "program_texts.h"
#include "test_support.h"

namespace {

using testing_support::countdown_text;
using testing_support::kBlanks;
using testing_support::kCountdownTemplate;
using testing_support::kPromptText;

using console::Position;
using console::Screen;

using testing_support::failure_of;
using testing_support::RecordingSink;

// A grid of cells that the model's effects land on.
struct GridRenderer final : console::ScreenRenderer {
  GridRenderer(int width, int height, std::vector<std::string> start = {})
      : rows(height, std::string(width, ' ')) {
    for (std::size_t i = 0; i < start.size(); ++i)
      rows[i].replace(0, start[i].size(), start[i]);
  }
  std::vector<std::string> rows;
  int first_accesses = 0, scrolls = 0, ends = 0;
  Position cursor{0, 0};

  void first_access() override { ++first_accesses; }
  void put(Position cell, char ch) override {
    rows[cell.row - 1][cell.column - 1] = ch;
  }
  void scroll_window() override {
    ++scrolls;
    rows.erase(rows.begin());
    rows.insert(rows.end() - 1, std::string(rows[0].size(), ' '));
  }
  void end(Position at) override {
    ++ends;
    cursor = at;
  }
  // A terminal that keeps its lines where they are and adds or cuts rows at
  // the bottom.
  void resize(int width, int height) override {
    rows.resize(height, std::string(width, ' '));
    for (std::string& row : rows) row.resize(width, ' ');
  }
  std::string row(int r) const {
    std::string text = rows[r - 1];
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST(FillTemplateTest, FieldTexts) {
  struct Case {
    std::int16_t value;
    std::string text;
  };
  const Case cases[] = {
      {0, "Pausing for  0 seconds..."},
      {5, "Pausing for  5 seconds..."},
      {10, "Pausing for 10 seconds..."},
      {99, "Pausing for 99 seconds..."},
      {-3, "Pausing for -3 seconds..."},
      {100, "Pausing for %100 seconds..."},
      {-10, "Pausing for %-10 seconds..."},
      {-32768, "Pausing for %-32768 seconds..."},
      {32767, "Pausing for %32767 seconds..."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(console::fill_template(kCountdownTemplate, c.value), c.text);
}

// The command's calls, as the flow makes them, for a countdown from `n`.
void countdown(Screen& screen, int n,
               std::vector<std::vector<std::string>>* shots = nullptr,
               GridRenderer* grid = nullptr) {
  screen.write_line("");
  const std::int16_t start_row = screen.cursor_row();
  for (int left = n; left >= 0; --left) {
    screen.move_cursor(start_row, 1);
    screen.write_template(kCountdownTemplate, static_cast<std::int16_t>(left));
    if (shots && grid) shots->push_back(grid->rows);
  }
  screen.move_cursor(start_row, 1);
  screen.write_line(kBlanks);
}

TEST(ScreenTest, CountdownInTheMiddleOfTheScreen) {
  RecordingSink out;
  GridRenderer grid(80, 25, {"", "", "", "", "", "", "", "", "C:\\>pause 3"});
  Screen screen({80, 25, {10, 1}}, &grid, out);

  screen.write_line("");
  EXPECT_EQ(screen.cursor_row(), 11);
  for (int left = 3; left >= 0; --left) {
    screen.move_cursor(11, 1);
    screen.write_template(kCountdownTemplate, static_cast<std::int16_t>(left));
    EXPECT_EQ(grid.row(9), "C:\\>pause 3");
    EXPECT_EQ(grid.row(10), "");
    EXPECT_EQ(grid.row(11), countdown_text(left));
    EXPECT_EQ(grid.cursor.row, 11);
    EXPECT_EQ(grid.cursor.column, 26);
  }
  screen.move_cursor(11, 1);
  screen.write_line(kBlanks);
  EXPECT_EQ(grid.row(11), "");
  EXPECT_EQ(grid.cursor.row, 12);
  EXPECT_EQ(grid.cursor.column, 1);
  EXPECT_EQ(grid.scrolls, 0);
  EXPECT_EQ(grid.first_accesses, 1);
  EXPECT_TRUE(out.writes.empty());  // the screen, not standard output
}

// The window changes size in the middle of a countdown on row 11, and the
// terminal shows the cursor's line at `found_row`: the rows the command knows
// keep naming that line, and the text window is the new one.
TEST(ScreenTest, FollowsAResize) {
  struct Case {
    const char* name;
    std::int16_t height;
    std::int16_t found_row;
    int end_row;  // the cursor after the blanking
    int scrolls;  // by the blanking's line end
  };
  const Case cases[] = {
      {"taller, lines moved down", 30, 16, 17, 0},
      {"taller, lines kept", 30, 11, 12, 0},
      {"shorter, lines moved up", 14, 6, 7, 0},
      {"shorter, the line on the last row", 14, 14, 13, 1},
      {"shorter, the line at the bottom of the window", 14, 13, 13, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink out;
    GridRenderer grid(80, 25);
    Screen screen({80, 25, {10, 1}}, &grid, out);
    screen.write_line("");
    const std::int16_t start_row = screen.cursor_row();
    screen.move_cursor(start_row, 1);
    screen.write_template(kCountdownTemplate, 1);

    grid.resize(80, c.height);
    screen.follow_resize(80, c.height, {c.found_row, 26});
    EXPECT_EQ(screen.height(), c.height);
    screen.move_cursor(start_row, 1);
    screen.write_template(kCountdownTemplate, 0);
    EXPECT_EQ(grid.row(c.found_row), countdown_text(0));
    EXPECT_EQ(grid.cursor.row, c.found_row);
    screen.move_cursor(start_row, 1);
    screen.write_line(kBlanks);
    EXPECT_EQ(grid.cursor.row, c.end_row);
    EXPECT_EQ(grid.scrolls, c.scrolls);
    // A row the command could name only before: off the screen now.
    EXPECT_EQ(failure_of([&] {
                screen.move_cursor(
                    static_cast<std::int16_t>(start_row - c.found_row), 1);
              }),
              "Illegal function call");
  }
}

// On 8 columns the countdown covers four rows, and the cursor ends on the
// last: a window shrunk to 3 rows keeps the cursor's line, so the start row
// would be found above the top. It becomes the top row instead.
TEST(ScreenTest, ResizeThatWouldPutTheLineAboveTheTop) {
  RecordingSink out;
  GridRenderer grid(8, 10);
  Screen screen({8, 10, {4, 1}}, &grid, out);
  screen.write_line("");
  const std::int16_t start_row = screen.cursor_row();
  screen.move_cursor(start_row, 1);
  screen.write_template(kCountdownTemplate, 2);
  ASSERT_EQ(screen.cursor().row, 8);

  grid.resize(8, 3);
  screen.follow_resize(8, 3, {3, 2});
  screen.move_cursor(start_row, 1);
  EXPECT_EQ(screen.cursor().row, 1);
  screen.write_template(kCountdownTemplate, 1);
  screen.move_cursor(start_row, 1);
  screen.write_line(kBlanks);
  EXPECT_EQ(grid.cursor.row, 2);
}

// Before anything is written, a resize is as if the cursor had been found
// there at start.
TEST(ScreenTest, ResizeBeforeTheFirstWrite) {
  RecordingSink out;
  GridRenderer grid(80, 25);
  Screen screen({80, 25, {10, 1}}, &grid, out);
  grid.resize(80, 12);
  screen.follow_resize(80, 12, {12, 1});
  screen.write_line("");
  EXPECT_EQ(screen.cursor_row(), 11);
  EXPECT_EQ(grid.scrolls,
            2);  // the one owed by the last row, and the line end's
}

TEST(ScreenTest, CountdownOnTheBottomRowOfTheWindow) {
  for (const std::int16_t found_row : {25, 24}) {
    RecordingSink out;
    std::vector<std::string> start(25);
    start[22] = "older line";
    start[23] = "C:\\>pause 3";
    if (found_row == 24) {  // the same screen one line further up
      start.erase(start.begin());
      start.push_back("");
    }
    GridRenderer grid(80, 25, start);
    Screen screen({80, 25, {found_row, 1}}, &grid, out);

    screen.write_line("");
    ASSERT_EQ(screen.cursor_row(), 24) << found_row;
    EXPECT_EQ(grid.row(21), "older line") << found_row;
    EXPECT_EQ(grid.row(22), "C:\\>pause 3") << found_row;
    const int scrolls_before = grid.scrolls;
    for (int left = 3; left >= 0; --left) {
      screen.move_cursor(24, 1);
      screen.write_template(kCountdownTemplate,
                            static_cast<std::int16_t>(left));
      EXPECT_EQ(grid.row(24), countdown_text(left));
    }
    EXPECT_EQ(grid.scrolls,
              scrolls_before);  // nothing scrolls during the countdown
    screen.move_cursor(24, 1);
    screen.write_line(kBlanks);
    EXPECT_EQ(grid.row(21), "C:\\>pause 3") << found_row;
    for (int r = 22; r <= 25; ++r) EXPECT_EQ(grid.row(r), "") << r;
    EXPECT_EQ(grid.cursor.row, 24);
    EXPECT_EQ(grid.cursor.column, 1);
  }
}

// The rows of `grid` as a terminal that moves its lines its own way shows
// them after a resize to `width` by `height`.
void show_rows(GridRenderer& grid, int width, int height,
               const std::vector<std::string>& rows) {
  grid.rows.assign(height, std::string(width, ' '));
  for (std::size_t i = 0; i < rows.size(); ++i)
    grid.rows[i].replace(0, rows[i].size(), rows[i]);
}

// Whether anything of a countdown shows outside row `row` (and `tail_row`,
// the row its text wrapped onto, if any).
std::string countdown_left(const GridRenderer& grid, int row,
                           int tail_row = 0) {
  std::string left;
  for (int r = 1; r <= static_cast<int>(grid.rows.size()); ++r) {
    if (r == row || r == tail_row) continue;
    const std::string text = grid.row(r);
    if (text.find("Paus") != std::string::npos ||
        text.find("ds...") != std::string::npos)
      left += std::to_string(r) + ": " + text + "\n";
  }
  return left;
}

// On a window too narrow for the text, the line on the window's last row
// wraps and scrolls the window up: the line moves up with it, and each text
// goes over the same two rows.
TEST(ScreenTest, TextWrappingAtTheBottomOfTheWindow) {
  RecordingSink out;
  GridRenderer grid(20, 10, {"", "", "", "", "", "", "", "", "C:\\>pause 3"});
  Screen screen({20, 10, {10, 1}}, &grid, out);
  screen.write_line("");
  const std::int16_t start_row = screen.cursor_row();
  for (int left = 3; left >= 0; --left) {
    SCOPED_TRACE(left);
    screen.move_cursor(start_row, 1);
    screen.write_template(kCountdownTemplate, static_cast<std::int16_t>(left));
    EXPECT_EQ(grid.row(8), countdown_text(left).substr(0, 20));
    EXPECT_EQ(grid.row(9), "ds...");
    EXPECT_EQ(countdown_left(grid, 8, 9), "");
  }
  screen.move_cursor(start_row, 1);
  screen.write_line(kBlanks);
  EXPECT_EQ(countdown_left(grid, 0), "");
  // The blanks cover both rows and end the line: the command line, the
  // blank line, the two blanked rows, and the cursor right below them.
  EXPECT_EQ(grid.row(5), "C:\\>pause 3");
  EXPECT_EQ(grid.cursor.row, 9);
  EXPECT_EQ(grid.cursor.column, 1);
}

// A terminal that wraps its lines afresh (as tmux does), made narrow and
// short at once with the line at the bottom: the text's second row lands on
// row H, outside the text window. Nothing of it is left there, and widened
// again the countdown goes on over its own line.
TEST(ScreenTest, NarrowAndShortWithTheLineAtTheBottom) {
  RecordingSink out;
  std::vector<std::string> start(25);
  start[23] = "C:\\>pause 3";
  GridRenderer grid(80, 25, start);
  Screen screen({80, 25, {25, 1}}, &grid, out);
  screen.write_line("");
  const std::int16_t start_row = screen.cursor_row();
  screen.move_cursor(start_row, 1);
  screen.write_template(kCountdownTemplate, 3);
  ASSERT_EQ(grid.row(22), "C:\\>pause 3");

  show_rows(grid, 20, 10,
            {"", "", "", "", "", "", "C:\\>pause 3", "", "Pausing for  3 secon",
             "ds..."});
  screen.follow_resize(20, 10, {10, 6});
  screen.move_cursor(start_row, 1);
  screen.write_template(kCountdownTemplate, 2);
  EXPECT_EQ(grid.row(8), "Pausing for  2 secon");
  EXPECT_EQ(grid.row(9), "ds...");
  EXPECT_EQ(countdown_left(grid, 8, 9), "");

  // Widened, the line is joined again, lines come back from the history.
  std::vector<std::string> wide(25);
  wide[21] = "C:\\>pause 3";
  wide[23] = "Pausing for  2 seconds...";
  show_rows(grid, 80, 25, wide);
  screen.follow_resize(80, 25, {24, 26});
  for (int left = 1; left >= 0; --left) {
    screen.move_cursor(start_row, 1);
    screen.write_template(kCountdownTemplate, static_cast<std::int16_t>(left));
    EXPECT_EQ(grid.row(24), countdown_text(left));
    EXPECT_EQ(countdown_left(grid, 24), "");
  }
  screen.move_cursor(start_row, 1);
  screen.write_line(kBlanks);
  EXPECT_EQ(countdown_left(grid, 0), "");
  EXPECT_EQ(grid.row(21), "C:\\>pause 3");
  EXPECT_EQ(grid.row(22), "");
  EXPECT_EQ(grid.cursor.row, 24);  // the blanked line scrolled up to 23
}

// rxvt-unicode with a scroll-back: narrowed, it wraps the line afresh and
// pushes a line into the scroll-back, but reports the cursor at the new
// right edge of the line's first row, as a terminal that cuts its rows
// would. Widened, it joins the line one row lower again and leaves the
// cursor in its column. The blanking of the rows the text wrapped over
// covers the whole row, so nothing of the joined line is left.
TEST(ScreenTest, WidthChangeOfATerminalThatReportsTheCutColumn) {
  RecordingSink out;
  GridRenderer grid(80, 25, {"", "", "", "", "", "C:\\>pause 3"});
  Screen screen({80, 25, {7, 1}}, &grid, out);
  screen.write_line("");
  const std::int16_t start_row = screen.cursor_row();
  screen.move_cursor(start_row, 1);
  screen.write_template(kCountdownTemplate, 3);
  ASSERT_EQ(grid.row(8), countdown_text(3));

  show_rows(
      grid, 20, 25,
      {"", "", "", "", "C:\\>pause 3", "", "Pausing for  3 secon", "ds..."});
  screen.follow_resize(20, 25, {7, 20});
  screen.move_cursor(start_row, 1);
  screen.write_template(kCountdownTemplate, 2);
  EXPECT_EQ(countdown_left(grid, 7, 8), "");

  show_rows(
      grid, 80, 25,
      {"", "", "", "", "", "C:\\>pause 3", "", "Pausing for  2 seconds..."});
  screen.follow_resize(80, 25, {8, 6});
  screen.move_cursor(start_row, 1);
  screen.write_template(kCountdownTemplate, 1);
  EXPECT_EQ(countdown_left(grid, 7), "");
  screen.move_cursor(start_row, 1);
  screen.write_line(kBlanks);
  EXPECT_EQ(countdown_left(grid, 0), "");
  EXPECT_EQ(grid.row(6), "C:\\>pause 3");
  EXPECT_EQ(grid.cursor.row, 8);
}

TEST(ScreenTest, RightEdgeAndFitRule) {
  RecordingSink out;
  GridRenderer grid(80, 25);
  Screen screen({80, 25, {5, 1}}, &grid, out);

  // A 28-character text at column 60 ends the line first; at 53 it fits.
  screen.move_cursor(5, 60);
  screen.write_text(kBlanks.substr(0, 27) + "x");
  EXPECT_EQ(grid.rows[5].substr(0, 28), std::string(27, ' ') + "x");
  EXPECT_EQ(grid.cursor.row, 6);
  screen.move_cursor(8, 53);
  screen.write_text(std::string(27, '-') + "y");
  EXPECT_EQ(grid.rows[7][79], 'y');
  // Past the right edge: the next row, and one line end moves down once.
  EXPECT_EQ(grid.cursor.column, 81);
  EXPECT_EQ(screen.cursor_row(), 9);
  screen.write_line("");
  EXPECT_EQ(screen.cursor_row(), 9);

  // Past the right edge on the window's last row, and on row H.
  for (const std::int16_t row : {24, 25}) {
    screen.move_cursor(row, 80);
    screen.write_text("z");
    EXPECT_EQ(screen.cursor_row(), 24) << row;
  }

  // At column 1 a long text wraps character by character.
  screen.move_cursor(2, 1);
  screen.write_text(std::string(85, 'w'));
  EXPECT_EQ(grid.row(2), std::string(80, 'w'));
  EXPECT_EQ(grid.row(3), "wwwww");
}

TEST(ScreenTest, MoveCursorRange) {
  RecordingSink out;
  GridRenderer grid(80, 25);
  Screen screen({80, 25, {1, 1}}, &grid, out);
  EXPECT_EQ(failure_of([&] { screen.move_cursor(25, 1); }), "");
  EXPECT_EQ(failure_of([&] { screen.move_cursor(1, 80); }), "");
  for (const Position p : {Position{0, 1}, Position{26, 1}, Position{1, 0},
                           Position{1, 81}, Position{-1, 1}}) {
    EXPECT_EQ(failure_of([&] { screen.move_cursor(p.row, p.column); }),
              "Illegal function call")
        << p.row << "," << p.column;
  }
}

// The byte stream when standard output is not the screen.
TEST(ScreenTest, StandardOutputStreams) {
  struct Case {
    int delay;  // -1: the prompt path
    std::string bytes;
  };
  std::string eleven;
  for (int n = 10; n >= 0; --n) eleven += countdown_text(n);
  const Case cases[] = {
      {2, "\r\n" + countdown_text(2) + countdown_text(1) + countdown_text(0) +
              "\r\n" + kBlanks + "\r\n"},
      {1, "\r\n" + countdown_text(1) + countdown_text(0) + kBlanks + "\r\n"},
      // 275 characters bring the 8-bit column round to 20: the blanks fit.
      {10, "\r\n" + eleven + kBlanks + "\r\n"},
  };
  for (const Case& c : cases) {
    RecordingSink out;
    Screen screen({}, nullptr, out);
    countdown(screen, c.delay);
    EXPECT_EQ(out.all(), c.bytes) << c.delay;
    // One write per operation: the blank line, the texts, the blanking.
    EXPECT_EQ(out.writes.size(), static_cast<std::size_t>(c.delay + 3))
        << c.delay;
    EXPECT_FALSE(screen.accessed());
  }

  RecordingSink out;
  Screen screen({80, 25, {25, 1}}, nullptr, out);
  screen.write_line("");
  // The screen cursor does not follow the stream.
  EXPECT_EQ(screen.cursor_row(), 24);
  screen.move_cursor(24, 1);
  screen.write_text(kPromptText);
  screen.move_cursor(24, 1);
  screen.write_line(kBlanks);
  EXPECT_EQ(out.all(), "\r\n" + kPromptText + kBlanks + "\r\n");
}

TEST(ScreenTest, OutputColumnWrapsAt256) {
  RecordingSink out;
  Screen screen({}, nullptr, out);
  // 255 characters: the column is 256, stored as 0, which never fits.
  screen.write_template(std::string(255, 'a'), 0);
  screen.write_text("b");
  EXPECT_EQ(out.all(), std::string(255, 'a') + "\r\nb");
  // 256 characters: the column is back at 1, where anything fits.
  RecordingSink out2;
  Screen screen2({}, nullptr, out2);
  screen2.write_template(std::string(256, 'a'), 0);
  screen2.write_text(std::string(90, 'c'));
  EXPECT_EQ(out2.all(), std::string(256, 'a') + std::string(90, 'c'));
}

}  // namespace
