// pause.exe on a console: what its screen buffer shows, which injected key
// records end its waits and which it takes as keys, the records it leaves
// pending for the next reader, and the console's modes and cursor given
// back. Each test runs in a console of its own (80 by 25 under wine).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "../program_texts.h"
#include "run_pause_windows.h"

namespace {

using testing_support::countdown_text;
using testing_support::kBlanks;
using testing_support::kPromptText;
using testing_support::kReturnPrompt;
using testing_support::PauseProcess;
using testing_support::report_line;
using testing_support::WindowsRun;

constexpr DWORD kPollMs = 10;

INPUT_RECORD key(bool down, WORD vk, WORD scan, wchar_t character,
                 DWORD state = 0, WORD repeat = 1) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = repeat;
  record.Event.KeyEvent.wVirtualKeyCode = vk;
  record.Event.KeyEvent.wVirtualScanCode = scan;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = state;
  return record;
}

INPUT_RECORD shift_down() { return key(true, VK_SHIFT, 42, 0, SHIFT_PRESSED); }

// What a record is, for comparing what was left pending.
std::string describe(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT)
    return "event " + std::to_string(record.EventType);
  const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
  return std::string(event.bKeyDown ? "down " : "up ") +
         std::to_string(event.wVirtualKeyCode);
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    output_ = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(output_, &info))
      GTEST_SKIP() << "no console";
    window_ = info.srWindow;
    width_ = window_.Right - window_.Left + 1;
    height_ = window_.Bottom - window_.Top + 1;
    FlushConsoleInputBuffer(input_);
    // Blank light grey on black, as a fresh console window shows it.
    DWORD written = 0;
    const DWORD cells =
        static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    FillConsoleOutputCharacterA(output_, ' ', cells, {0, 0}, &written);
    FillConsoleOutputAttribute(output_, 7, cells, {0, 0}, &written);
    GetConsoleMode(input_, &input_mode_);
    GetConsoleMode(output_, &output_mode_);
  }
  void TearDown() override {
    CloseHandle(input_);
    CloseHandle(output_);
  }

  COORD cell(int row, int column) const {
    return {static_cast<SHORT>(window_.Left + column - 1),
            static_cast<SHORT>(window_.Top + row - 1)};
  }
  void put(int row, int column, const std::string& text) {
    DWORD written = 0;
    WriteConsoleOutputCharacterA(output_, text.data(),
                                 static_cast<DWORD>(text.size()),
                                 cell(row, column), &written);
  }
  void place_cursor(int row, int column) {
    SetConsoleCursorPosition(output_, cell(row, column));
  }
  // The text of a window row, without its trailing blanks.
  std::string row(int number) {
    return testing_support::console_cells(output_, cell(number, 1), width_);
  }
  // Waits up to 10 s for `text` on `number`.
  bool shows(int number, const std::string& text) {
    return testing_support::row_shows([&] { return row(number); }, number,
                                      text);
  }
  COORD cursor() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(output_, &info);
    return {static_cast<SHORT>(info.dwCursorPosition.X - window_.Left + 1),
            static_cast<SHORT>(info.dwCursorPosition.Y - window_.Top + 1)};
  }
  // With processed input on, as before pause.exe takes the console over,
  // the console would turn an injected Ctrl-C into a signal that ends this
  // program: it is off while the records go in. While pause.exe runs it is
  // off already and the mode is left alone: put back after a key that ends
  // the run, it would undo the mode that pause.exe gave back meanwhile.
  void inject(const std::vector<INPUT_RECORD>& records) {
    DWORD mode = 0;
    GetConsoleMode(input_, &mode);
    const bool processed = (mode & ENABLE_PROCESSED_INPUT) != 0;
    if (processed) {
      SetConsoleMode(input_,
                     mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
    }
    DWORD written = 0;
    const BOOL wrote = WriteConsoleInputW(
        input_, records.data(), static_cast<DWORD>(records.size()), &written);
    if (processed) SetConsoleMode(input_, mode);
    ASSERT_TRUE(wrote);
    ASSERT_EQ(written, records.size());
  }
  std::vector<std::string> pending() {
    DWORD count = 0;
    GetNumberOfConsoleInputEvents(input_, &count);
    std::vector<INPUT_RECORD> records(count + 1);
    DWORD peeked = 0;
    if (count > 0) PeekConsoleInputW(input_, records.data(), count, &peeked);
    std::vector<std::string> described;
    for (DWORD i = 0; i < peeked; ++i)
      described.push_back(describe(records[i]));
    return described;
  }
  // The console as the test left it before the run: modes and cursor.
  void expect_given_back() {
    DWORD mode = 0;
    GetConsoleMode(input_, &mode);
    EXPECT_EQ(mode, input_mode_) << "input mode";
    GetConsoleMode(output_, &mode);
    EXPECT_EQ(mode, output_mode_) << "output mode";
    CONSOLE_CURSOR_INFO info{};
    GetConsoleCursorInfo(output_, &info);
    EXPECT_TRUE(info.bVisible) << "cursor shown";
  }

  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  SMALL_RECT window_{};
  int width_ = 0;
  int height_ = 0;
  DWORD input_mode_ = 0;
  DWORD output_mode_ = 0;
};

TEST_F(ConsoleTest, CountdownInTheMiddleOfTheScreen) {
  put(9, 1, "C:\\> pause 1");
  place_cursor(10, 1);
  PauseProcess pause({.arguments = {"1"}, .on_console = true});
  EXPECT_TRUE(shows(11, countdown_text(1)));
  const ULONGLONG one_shown = GetTickCount64();
  EXPECT_TRUE(shows(11, countdown_text(0)));
  const ULONGLONG zero_shown = GetTickCount64();
  EXPECT_EQ(cursor().Y, 11);
  const WindowsRun run = pause.finish();
  EXPECT_EQ(run.status, 0u);
  // Two waits of 18 ticks, one between the texts. The whole run only has a
  // bound against a hang: on a fresh prefix of a loaded machine wine took
  // 3.6 s to start and end the program.
  EXPECT_GE(run.seconds, 1.85);
  EXPECT_LE(run.seconds, 10.0);
  EXPECT_GE(zero_shown - one_shown, 700u);
  EXPECT_LE(zero_shown - one_shown, 2500u);
  EXPECT_EQ(row(9), "C:\\> pause 1");
  EXPECT_EQ(row(10), "");
  EXPECT_EQ(row(11), "");
  EXPECT_EQ(cursor().Y, 12);
  EXPECT_EQ(cursor().X, 1);
  expect_given_back();
}

TEST_F(ConsoleTest, CountdownAtTheBottomOfTheWindow) {
  ASSERT_GE(height_, 5);
  for (int n = 1; n < height_; ++n) put(n, 1, "line " + std::to_string(n));
  put(height_, 40, "bottom row");
  place_cursor(height_, 1);
  PauseProcess pause({.arguments = {"1"}, .on_console = true});
  // The pending scroll and the blank line's own: the countdown on H - 1.
  EXPECT_TRUE(shows(height_ - 1, countdown_text(0)));
  EXPECT_EQ(row(height_ - 3), "line " + std::to_string(height_ - 1));
  EXPECT_EQ(row(height_ - 2), "");
  EXPECT_EQ(pause.finish().status, 0u);
  // One scroll more at the end; the bottom row never moves.
  EXPECT_EQ(row(1), "line 4");
  EXPECT_EQ(row(height_ - 4), "line " + std::to_string(height_ - 1));
  EXPECT_EQ(row(height_ - 3), "");
  EXPECT_EQ(row(height_ - 1), "");
  EXPECT_EQ(row(height_), std::string(39, ' ') + "bottom row");
  EXPECT_EQ(cursor().Y, height_ - 1);
  expect_given_back();
}

TEST_F(ConsoleTest, AKeyEndsOnlyTheSecondInProgress) {
  place_cursor(5, 1);
  PauseProcess pause({.arguments = {"2"}, .on_console = true});
  ASSERT_TRUE(shows(6, countdown_text(2)));
  Sleep(200);
  LARGE_INTEGER frequency{}, pressed{}, shown{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&pressed);
  inject({key(true, 'A', 30, L'a')});
  ASSERT_TRUE(shows(6, countdown_text(1)));
  QueryPerformanceCounter(&shown);
  EXPECT_LT(static_cast<double>(shown.QuadPart - pressed.QuadPart) /
                static_cast<double>(frequency.QuadPart),
            0.5);
  // The two seconds that follow run their full length: a wait of 18 ticks
  // to the next text, and from the key to the end two such waits. The end
  // only has a bound against a hang, as wine's end of a program is slow on
  // a loaded machine.
  ASSERT_TRUE(shows(6, countdown_text(0)));
  LARGE_INTEGER zero_shown{};
  QueryPerformanceCounter(&zero_shown);
  const double next_wait =
      static_cast<double>(zero_shown.QuadPart - shown.QuadPart) /
      static_cast<double>(frequency.QuadPart);
  EXPECT_GE(next_wait, 0.7);
  EXPECT_LT(next_wait, 1.6);
  const WindowsRun run = pause.finish();
  LARGE_INTEGER ended{};
  QueryPerformanceCounter(&ended);
  EXPECT_EQ(run.status, 0u);
  const double after_key =
      static_cast<double>(ended.QuadPart - pressed.QuadPart) /
      static_cast<double>(frequency.QuadPart);
  EXPECT_GE(after_key, 1.85);
  EXPECT_LT(after_key, 6.0);
  // The key was taken with the others after the countdown.
  EXPECT_EQ(pending(), std::vector<std::string>{});
}

TEST_F(ConsoleTest, AModifierAloneEndsThePromptAndStaysPending) {
  place_cursor(5, 1);
  PauseProcess pause({.on_console = true});
  ASSERT_TRUE(shows(6, kPromptText));
  inject({shift_down()});
  const WindowsRun run = pause.finish();
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(row(6), "");
  EXPECT_EQ(pending(), std::vector<std::string>{"down 16"});
  expect_given_back();
}

TEST_F(ConsoleTest, VirtualTerminalInputIsOffForTheRunAndGivenBack) {
  // With it on, arrows and function keys would come as escape sequences
  // and a modifier alone as nothing.
  ASSERT_TRUE(
      SetConsoleMode(input_, input_mode_ | ENABLE_VIRTUAL_TERMINAL_INPUT));
  GetConsoleMode(input_, &input_mode_);
  place_cursor(5, 1);
  PauseProcess pause({.on_console = true});
  ASSERT_TRUE(shows(6, kPromptText));
  DWORD during = 0;
  GetConsoleMode(input_, &during);
  EXPECT_EQ(during & ENABLE_VIRTUAL_TERMINAL_INPUT, 0u);
  inject({key(true, VK_F1, 59, 0)});
  EXPECT_EQ(pause.finish().status, 0u);
  EXPECT_EQ(pending(), std::vector<std::string>{"down 112"});
  expect_given_back();
  SetConsoleMode(input_, input_mode_ & ~ENABLE_VIRTUAL_TERMINAL_INPUT);
}

TEST_F(ConsoleTest, KeysFromBeforeThePromptDoNotEndItAndKeepTheirOrder) {
  inject({key(true, 'Q', 16, L'q'), key(false, 'Q', 16, L'q')});
  place_cursor(5, 1);
  PauseProcess pause({.on_console = true});
  ASSERT_TRUE(shows(6, kPromptText));
  // Neither the key from before nor a release ends it.
  inject({key(false, VK_SHIFT, 42, 0)});
  Sleep(300);
  EXPECT_TRUE(pause.running());
  inject({key(true, 'A', 30, L'a')});
  EXPECT_EQ(pause.finish().status, 0u);
  // Read ahead during the wait and put back in front, in the order typed.
  const std::vector<std::string> expected = {"down 81", "up 81", "up 16",
                                             "down 65"};
  EXPECT_EQ(pending(), expected);
  expect_given_back();
}

TEST_F(ConsoleTest, CtrlCIsAnOrdinaryKey) {
  place_cursor(5, 1);
  PauseProcess pause({.on_console = true});
  ASSERT_TRUE(shows(6, kPromptText));
  inject({key(true, 'C', 46, L'\x03', LEFT_CTRL_PRESSED)});
  EXPECT_EQ(pause.finish().status, 0u);
  EXPECT_EQ(pending(), std::vector<std::string>{"down 67"});
}

TEST_F(ConsoleTest, CtrlCAndCtrlBreakEachCutTwoSeconds) {
  // As typed: the Ctrl key goes down, then a moment later the other key.
  // Each key-down ends the second in progress.
  place_cursor(5, 1);
  PauseProcess pause({.arguments = {"9"}, .on_console = true});
  ASSERT_TRUE(shows(6, countdown_text(9)));
  const INPUT_RECORD ctrl = key(true, VK_CONTROL, 29, 0, LEFT_CTRL_PRESSED);
  const std::vector<INPUT_RECORD> second_keys = {
      key(true, 'C', 46, L'\x03', LEFT_CTRL_PRESSED),
      key(true, VK_CANCEL, 70, 0, LEFT_CTRL_PRESSED)};
  int left = 9;
  for (const INPUT_RECORD& other : second_keys) {
    const ULONGLONG pressed = GetTickCount64();
    inject({ctrl});
    ASSERT_TRUE(shows(6, countdown_text(--left)));
    inject({other});
    ASSERT_TRUE(shows(6, countdown_text(--left)));
    // Two cuts, well inside the one second that a single cut would leave.
    EXPECT_LT(GetTickCount64() - pressed, 900u);
  }
  EXPECT_EQ(pause.finish().status, 0u);
  expect_given_back();
}

TEST_F(ConsoleTest, TheCountdownTakesKeysAsAPcKeyboardGivesThem) {
  // Typed before the start: no wait ends early, and afterwards 127 keys
  // are taken. Records without a PC key are dropped on the way and do not
  // count; a record repeated 100 times counts 100.
  std::vector<INPUT_RECORD> typed = {
      shift_down(),
      key(false, VK_SHIFT, 42, 0),
      key(true, VK_CONTROL, 29, 0, LEFT_CTRL_PRESSED),
      key(true, VK_UP, 72, 0, LEFT_CTRL_PRESSED | ENHANCED_KEY),  // Ctrl+Up
      key(true, VK_ESCAPE, 1, L'\x1b', LEFT_ALT_PRESSED),         // Alt+Esc
      key(true, VK_CANCEL, 70, 0, LEFT_CTRL_PRESSED),             // Ctrl+Break
      key(true, VK_CAPITAL, 58, 0),
      key(true, 'A', 30, L'a', 0, 100),                // 100 keys
      key(true, VK_F1, 59, 0),                         // 1 key: 0 59
      key(true, 'A', 30, L'a', LEFT_ALT_PRESSED),      // Alt+A: 0 30
      key(true, 'C', 46, L'\x03', LEFT_CTRL_PRESSED),  // Ctrl+C: 3
  };
  for (int i = 0; i < 24; ++i) {
    typed.push_back(key(true, 'X', 45, L'x'));
    typed.push_back(key(false, 'X', 45, L'x'));
  }
  typed.push_back(key(true, 'Z', 44, L'z'));
  inject(typed);
  place_cursor(5, 1);
  PauseProcess pause({.arguments = {"1"}, .on_console = true});
  const WindowsRun run = pause.finish();
  EXPECT_EQ(run.status, 0u);
  EXPECT_GE(run.seconds, 1.85);
  // The keys taken after the countdown, and every record beyond them.
  EXPECT_EQ(pending(), std::vector<std::string>{});
}

TEST_F(ConsoleTest, KeysTypedDuringACountdownAreAllDropped) {
  // Far more than the takes after a countdown: 150 keys pressed and let go.
  std::vector<INPUT_RECORD> typed;
  for (int i = 0; i < 150; ++i) {
    const WORD letter = static_cast<WORD>('A' + i % 26);
    const wchar_t character = static_cast<wchar_t>(L'a' + i % 26);
    typed.push_back(key(true, letter, 30, character));
    typed.push_back(key(false, letter, 30, character));
  }
  place_cursor(5, 1);
  PauseProcess countdown({.arguments = {"2"}, .on_console = true});
  ASSERT_TRUE(shows(6, countdown_text(2)));
  inject(typed);
  EXPECT_EQ(countdown.finish().status, 0u);
  EXPECT_EQ(pending(), std::vector<std::string>{});

  // The prompt takes no key: the one that ends it and all after it stay.
  place_cursor(5, 1);
  PauseProcess prompt({.on_console = true});
  ASSERT_TRUE(shows(6, kPromptText));
  inject(typed);
  EXPECT_EQ(prompt.finish().status, 0u);
  EXPECT_EQ(pending().size(), typed.size());
  expect_given_back();
}

TEST_F(ConsoleTest, TheNo87EchoComesBeforeTheBlankLine) {
  // The console writes the echo, wrapping it where it is long; the blank
  // line and the countdown follow below it.
  struct Case {
    std::string value;
    std::vector<std::string> echo_rows;
  };
  const Case cases[] = {
      {"x", {"x"}},
      {std::string(100, 'y'), {std::string(80, 'y'), std::string(20, 'y')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const int echo_rows = static_cast<int>(c.echo_rows.size());
    const int countdown_row = 5 + echo_rows + 1;
    place_cursor(5, 1);
    PauseProcess pause({.arguments = {"1"},
                        .on_console = true,
                        .environment = {"NO87=" + c.value}});
    EXPECT_TRUE(shows(countdown_row, countdown_text(0)));
    EXPECT_EQ(row(countdown_row - 1), "");
    EXPECT_EQ(pause.finish().status, 0u);
    for (int n = 0; n < echo_rows; ++n)
      EXPECT_EQ(row(5 + n), c.echo_rows[static_cast<std::size_t>(n)]);
    EXPECT_EQ(row(countdown_row - 1), "");
    EXPECT_EQ(row(countdown_row), "");
    EXPECT_EQ(cursor().Y, countdown_row + 1);
    expect_given_back();
    put(5, 1, std::string(80, ' '));
    put(6, 1, std::string(80, ' '));
  }
}

TEST_F(ConsoleTest, AnInputThatCannotBeReadIsTheEndOfInput) {
  // A launcher starting pause.exe without a console, its standard input
  // the launcher's console handle (read: an invalid handle), or a file
  // opened for writing only (read: access denied); output to a pipe or file.
  const std::string write_only = testing_support::temp_path("in");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE file =
      CreateFileA(write_only.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // As a launcher passes on its own standard input: a duplicate that the
  // child inherits.
  HANDLE own = nullptr;
  ASSERT_TRUE(DuplicateHandle(
      GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
      &own, 0, TRUE, DUPLICATE_SAME_ACCESS));
  const std::vector<std::pair<const char*, HANDLE>> inputs = {
      {"the console's input handle", own}, {"a write-only file", file}};
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    const WindowsRun run = testing_support::run_pause({.arguments = {"1"},
                                                       .on_console = true,
                                                       .output_to_file = true,
                                                       .input = input,
                                                       .detached = true});
    EXPECT_EQ(run.status, 0u);
    EXPECT_EQ(run.output, "\r\n" + countdown_text(1) + countdown_text(0) +
                              kBlanks + "\r\n");
  }
  CloseHandle(own);
  CloseHandle(file);
  DeleteFileA(write_only.c_str());
}

TEST_F(ConsoleTest, FailureReportAsksForAKeyThatYieldsInput) {
  place_cursor(5, 1);
  PauseProcess pause({.arguments = {"32768"}, .on_console = true});
  ASSERT_TRUE(shows(9, kReturnPrompt));
  Sleep(300);  // past the pause that drops the keys held from before
  inject({shift_down()});
  Sleep(300);
  EXPECT_TRUE(pause.running());
  inject({key(true, 'X', 45, L'x')});
  EXPECT_EQ(pause.finish().status, 1u);
  // The blank line, the report's own line end, the report, the prompt
  // step's line end, the prompt, and a line end after the key.
  EXPECT_EQ(row(5), "");
  EXPECT_EQ(row(6), "");
  EXPECT_EQ(row(7), report_line("Overflow"));
  EXPECT_EQ(row(8), "");
  EXPECT_EQ(row(9), kReturnPrompt);
  EXPECT_EQ(cursor().Y, 10);
  EXPECT_EQ(cursor().X, 1);
  // The key that answered is taken.
  EXPECT_EQ(pending(), std::vector<std::string>{});
  expect_given_back();
}

TEST_F(ConsoleTest, RedirectedStreamsLeaveTheScreenButNotTheKeyboard) {
  // Input from the null device, output to a file: the byte stream, and a
  // prompt that still waits for a key of the console.
  put(5, 1, "as found");
  place_cursor(6, 1);
  PauseProcess pause(
      {.on_console = true, .output_to_file = true, .input_path = "NUL"});
  // The prompt in the file: the wait is about to begin, however loaded the
  // machine.
  for (int waited = 0; waited < 10'000; waited += kPollMs) {
    if (pause.output_so_far().find(kPromptText) != std::string::npos) break;
    Sleep(kPollMs);
  }
  Sleep(300);
  EXPECT_TRUE(pause.running());
  inject({key(true, 'A', 30, L'a')});
  const WindowsRun run = pause.finish();
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.output, "\r\n" + kPromptText + kBlanks + "\r\n");
  EXPECT_EQ(row(5), "as found");
  EXPECT_EQ(row(6), "");
  EXPECT_EQ(cursor().Y, 6);
  EXPECT_EQ(pending(), std::vector<std::string>{"down 65"});
  expect_given_back();
}

TEST_F(ConsoleTest, EscapeSequencesWhereTheConsoleProcessesThem) {
  // Cursor forward two columns: processed, it writes nothing.
  const bool set = SetConsoleMode(
      output_, output_mode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  place_cursor(1, 1);
  DWORD written = 0;
  WriteConsoleA(output_, "\x1b[2C", 4, &written, nullptr);
  if (!set || cursor().X != 3 || row(1) != "") {
    GTEST_SKIP() << "this console does not process escape sequences";
  }
  GetConsoleMode(output_, &output_mode_);
  put(9, 1, "C:\\> pause 1");
  place_cursor(10, 1);
  PauseProcess pause({.arguments = {"1"}, .on_console = true});
  EXPECT_TRUE(shows(11, countdown_text(0)));
  EXPECT_EQ(pause.finish().status, 0u);
  EXPECT_EQ(row(9), "C:\\> pause 1");
  EXPECT_EQ(row(11), "");
  EXPECT_EQ(cursor().Y, 12);
  expect_given_back();
}

}  // namespace
