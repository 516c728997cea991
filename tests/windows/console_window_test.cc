// pause.exe on wine's windowed console, whose screen buffer is larger than
// its window, as every real console's is: what the whole buffer holds
// before and after a run. The lines above the program's line are history
// the user may scroll back to; none of it may be lost or moved apart.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "../program_texts.h"
#include "run_pause_windows.h"

namespace {

using testing_support::countdown_text;
using testing_support::PauseProcess;

constexpr int kTailColumn = 100;  // beyond the window's 80 columns

std::string history_line(int n, bool tail) {
  std::string text = "line " + std::to_string(n);
  if (tail) {
    text.resize(kTailColumn, ' ');
    text += "tail " + std::to_string(n);
  }
  return text;
}

class WindowTest : public ::testing::Test {
 protected:
  // A console of the test's own, with a window: its pause.exe children
  // share it.
  static void SetUpTestSuite() {
    FreeConsole();
    AllocConsole();
  }

  void SetUp() override {
    if (GetConsoleWindow() == nullptr) GTEST_FAIL() << "no windowed console";
    output_ = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  }
  void TearDown() override { CloseHandle(output_); }

  // A buffer of `size`, blank in `attributes`, and the window at `window`.
  void lay_out(COORD size, SMALL_RECT window, WORD attributes = 7) {
    // The window must fit into the buffer at every step.
    const SMALL_RECT small{0, 0, 9, 1};
    ASSERT_TRUE(SetConsoleWindowInfo(output_, TRUE, &small));
    ASSERT_TRUE(SetConsoleScreenBufferSize(output_, size));
    ASSERT_TRUE(SetConsoleWindowInfo(output_, TRUE, &window));
    size_ = size;
    DWORD written = 0;
    const DWORD cells = static_cast<DWORD>(size.X) * static_cast<DWORD>(size.Y);
    FillConsoleOutputCharacterA(output_, ' ', cells, {0, 0}, &written);
    FillConsoleOutputAttribute(output_, attributes, cells, {0, 0}, &written);
    SetConsoleTextAttribute(output_, attributes);
  }
  void put(SHORT row, SHORT column, const std::string& text) {
    DWORD written = 0;
    WriteConsoleOutputCharacterA(output_, text.data(),
                                 static_cast<DWORD>(text.size()), {column, row},
                                 &written);
  }
  // The text of a whole buffer row, without its trailing blanks.
  std::string row(SHORT number) {
    return testing_support::console_cells(output_, {0, number}, size_.X);
  }
  bool shows(SHORT number, const std::string& text) {
    return testing_support::row_shows([&] { return row(number); }, number,
                                      text);
  }
  CONSOLE_SCREEN_BUFFER_INFO info() {
    CONSOLE_SCREEN_BUFFER_INFO found{};
    GetConsoleScreenBufferInfo(output_, &found);
    return found;
  }

  HANDLE output_ = nullptr;
  COORD size_{};
};

TEST_F(WindowTest, EveryHistoryLineIsKept) {
  struct Case {
    const char* name;
    COORD buffer;
    SMALL_RECT window;
    int lines;  // "line 1" on row 0 and on, the cursor on the row after
    bool tails;
    int below;      // lines right below the window, which it pushes down
    bool last_row;  // the buffer's last row written, blank rows between
    // Expected: the countdown's row, the cursor's row and the window's top
    // at the end; whether the window stands at the buffer's end, where the
    // rows above the cursor's move up instead of those from it down.
    SHORT countdown_row;
    SHORT prompt_row;
    SHORT top;
    bool at_end;
  };
  // clang-format off
  const Case cases[] = {
      // The console filled up to the window's bottom row: the window moves
      // down through the buffer, three rows.
      {"cursor on the bottom row", {80, 100}, {0, 39, 79, 63}, 63, false,
       0, false, 64, 65, 42, false},
      // Scrolled back: the window goes to the cursor first.
      {"window scrolled back", {80, 100}, {0, 10, 79, 34}, 60, false, 0,
       false, 61, 62, 39, false},
      {"buffer wider than the window", {120, 100}, {0, 39, 79, 63}, 63, true,
       0, false, 64, 65, 42, false},
      {"lines below the window", {80, 100}, {0, 39, 79, 63}, 63, false, 3,
       false, 64, 65, 42, false},
      // Only the block down to the first blank row goes down; the last row
      // stays where it is.
      {"lines below, and the buffer's last row", {80, 100}, {0, 39, 79, 63},
       63, false, 2, true, 64, 65, 42, false},
      // The first blank row far below: 70 lines of output below the window.
      {"many lines below", {80, 200}, {0, 39, 79, 63}, 63, false, 70, true,
       64, 65, 42, false},
      // At the buffer's end the whole buffer moves up, rows whole, and its
      // three oldest lines drop out, as at a line end of the console's own.
      {"wide buffer at its end", {120, 40}, {0, 15, 79, 39}, 39, true, 0,
       false, 38, 38, 15, true},
  };
  // clang-format on
  constexpr int kScrolls = 3;  // the pending one, the blank line's, the end's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(lay_out(c.buffer, c.window));
    for (int n = 1; n <= c.lines; ++n)
      put(static_cast<SHORT>(n - 1), 0, history_line(n, c.tails));
    // What the cursor's row holds stays on the window's bottom row.
    const SHORT cursor_row = static_cast<SHORT>(c.lines);
    put(cursor_row, 39, "bottom");
    if (c.tails) put(cursor_row, kTailColumn, "end");
    for (int n = 1; n <= c.below; ++n)
      put(static_cast<SHORT>(cursor_row + n), 0, "below " + std::to_string(n));
    if (c.last_row) put(static_cast<SHORT>(c.buffer.Y - 1), 0, "last row");
    SetConsoleCursorPosition(output_, {0, cursor_row});
    std::vector<std::string> expected;
    for (SHORT r = 0; r < c.buffer.Y; ++r) expected.push_back(row(r));
    if (c.at_end) {
      expected.erase(expected.begin(), expected.begin() + kScrolls);
      expected.insert(expected.begin() + cursor_row - kScrolls, kScrolls, "");
    } else {
      expected.insert(expected.begin() + cursor_row, kScrolls, "");
      // Blank rows go, from just above the last row or at the end.
      const auto kept_to = c.last_row ? expected.end() - 1 : expected.end();
      expected.erase(kept_to - kScrolls, kept_to);
    }

    PauseProcess pause({.arguments = {"1"}, .on_console = true});
    EXPECT_TRUE(shows(c.countdown_row, countdown_text(0)));
    EXPECT_EQ(pause.finish().status, 0u);

    const CONSOLE_SCREEN_BUFFER_INFO after = info();
    EXPECT_EQ(after.srWindow.Top, c.top);
    EXPECT_EQ(after.srWindow.Bottom - after.srWindow.Top,
              c.window.Bottom - c.window.Top);
    EXPECT_EQ(after.dwCursorPosition.Y, c.prompt_row);
    EXPECT_EQ(after.dwCursorPosition.X, 0);
    EXPECT_EQ(row(after.srWindow.Bottom).find("bottom"), 39u);
    for (SHORT r = 0; r < c.buffer.Y; ++r)
      EXPECT_EQ(row(r), expected[static_cast<std::size_t>(r)]) << "row " << r;
  }
}

TEST_F(WindowTest, AResizeDuringTheRunStays) {
  // The cursor on the window's bottom row: the end's line end moves the
  // window down, and it keeps the height the user gave it meanwhile.
  for (const SHORT rows : {31, 15}) {
    SCOPED_TRACE(rows);
    ASSERT_NO_FATAL_FAILURE(lay_out({80, 100}, {0, 39, 79, 63}));
    for (int n = 1; n <= 63; ++n)
      put(static_cast<SHORT>(n - 1), 0, history_line(n, false));
    SetConsoleCursorPosition(output_, {0, 63});
    PauseProcess pause({.arguments = {"2"}, .on_console = true});
    ASSERT_TRUE(shows(64, countdown_text(2)));
    const SHORT top = info().srWindow.Top;
    const SMALL_RECT resized{0, top, 79, static_cast<SHORT>(top + rows - 1)};
    ASSERT_TRUE(SetConsoleWindowInfo(output_, TRUE, &resized));
    EXPECT_EQ(pause.finish().status, 0u);
    const CONSOLE_SCREEN_BUFFER_INFO after = info();
    // Where the cursor is off the window, the console brings it into view.
    EXPECT_EQ(after.srWindow.Bottom - after.srWindow.Top + 1, rows);
    EXPECT_EQ(row(62), history_line(63, false));
    EXPECT_EQ(row(64), "");
  }
}

TEST_F(WindowTest, AColouredConsoleKeepsItsColours) {
  // White on blue, as PowerShell's console: neither the text nor the
  // blanking nor the rows scrolled in show another colour.
  constexpr WORD kWhiteOnBlue = 0x1F;
  ASSERT_NO_FATAL_FAILURE(lay_out({80, 100}, {0, 39, 79, 63}, kWhiteOnBlue));
  for (int n = 1; n <= 63; ++n)
    put(static_cast<SHORT>(n - 1), 0, history_line(n, false));
  SetConsoleCursorPosition(output_, {0, 63});
  PauseProcess pause({.arguments = {"1"}, .on_console = true});
  EXPECT_TRUE(shows(64, countdown_text(0)));
  std::vector<WORD> attributes(80);
  DWORD read = 0;
  ReadConsoleOutputAttribute(output_, attributes.data(), 80, {0, 64}, &read);
  EXPECT_EQ(attributes, std::vector<WORD>(80, kWhiteOnBlue)) << "countdown";
  EXPECT_EQ(pause.finish().status, 0u);
  attributes.resize(80 * 100);
  ReadConsoleOutputAttribute(output_, attributes.data(), 80 * 100, {0, 0},
                             &read);
  EXPECT_EQ(attributes, std::vector<WORD>(80 * 100, kWhiteOnBlue));
  EXPECT_EQ(info().wAttributes, kWhiteOnBlue);
}

}  // namespace
