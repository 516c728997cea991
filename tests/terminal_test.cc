// The built binary on a pseudo-terminal, its screen a terminal emulator: what
// the screen shows row by row, where the cursor stands and whether it shows,
// what scrolls, how keys end waits, and what the next reader of the terminal
// gets. Times are generous: each wait is 18 ticks of 54.9 ms.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "terminal_harness.h"

namespace {

using e2e::Clock;
using e2e::Frame;
using e2e::Position;
using e2e::Terminal;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

const std::string kPrompt = "Press any key to continue...";

std::string countdown(int n) {
  return "Pausing for " + std::string(n < 10 ? " " : "") + std::to_string(n) +
         " seconds...";
}

// Bytes that leave the screen with `rows` filled in and the cursor at `cursor`.
std::string screen_with(const std::vector<std::pair<int, std::string>>& rows,
                        Position cursor) {
  std::string bytes;
  for (const auto& [row, text] : rows)
    bytes += "\x1b[" + std::to_string(row) + ";1H" + text;
  return bytes + "\x1b[" + std::to_string(cursor.row) + ";" +
         std::to_string(cursor.column) + "H";
}

// A shell on the same terminal, running `script` with the binary in $PAUSE.
std::vector<std::string> shell(const std::string& script) {
  return {"/bin/bash", "-c", script};
}
const std::string kPauseVariable = std::string("PAUSE=") + PAUSE_BINARY;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Whether keys handed back into the terminal's input survive (TIOCSTI).
bool can_hand_keys_back() {
  std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
  int value = 1;
  setting >> value;
  return value != 0;
}

class TerminalTest : public ::testing::Test {
 protected:
  // Each case opens its own terminal; the one before is checked first.
  Terminal& open(Terminal::Options options = {}) {
    if (term_) check(*term_);
    term_ = std::make_unique<Terminal>(std::move(options));
    return *term_;
  }

  void TearDown() override {
    if (term_) check(*term_);
  }

  // Checked after every run: no answer of the terminal is ever on view (the
  // shell's echo would show it), and the terminal's modes are as they were
  // before the program.
  static void check(const Terminal& t) {
    static const std::regex kReply("[0-9]+;[0-9]+R|\\?[0-9;]*c");
    bool reported = false;
    for (const Frame& f : t.frames()) {
      for (std::size_t r = 0; r < f.rows.size() && !reported; ++r) {
        if (std::regex_search(f.rows[r], kReply)) {
          ADD_FAILURE() << "a terminal's answer shows on row " << r + 1 << ": " << f.rows[r];
          reported = true;
        }
      }
    }
    if (t.exited()) {
      EXPECT_TRUE(same_modes(t.modes_at_start(), t.modes()))
          << "terminal modes changed: c_lflag " << std::hex << t.modes_at_start().c_lflag
          << " -> " << t.modes().c_lflag << ", c_iflag " << t.modes_at_start().c_iflag
          << " -> " << t.modes().c_iflag;
    }
  }

  std::unique_ptr<Terminal> term_;
};

// The command typed on row 9, the program started with the cursor on row 10.
TEST_F(TerminalTest, CountdownInTheMiddleOfTheScreen) {
  struct Case {
    const char* name;
    std::string row10;  // what a script printed without a line end
    Position found;
  };
  const Case cases[] = {
      {"cursor at column 1", "", {10, 1}},
      {"cursor after text on its row", "abc", {10, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open();
    std::vector<std::pair<int, std::string>> rows;
    for (int r = 1; r <= 8; ++r)
      rows.emplace_back(r, "line " + std::to_string(r));
    rows.emplace_back(9, "C:\\>pause 2");
    rows.emplace_back(10, c.row10);
    t.prefill(screen_with(rows, c.found));
    t.start({PAUSE_BINARY, "2"});
    ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();

    const Frame* shown[3] = {};
    for (int n = 2; n >= 0; --n) {
      SCOPED_TRACE("countdown " + std::to_string(n));
      const auto on_row_11 = [&](const Frame& f) {
        return f.row(11) == countdown(n);
      };
      const Frame* f = t.settled(on_row_11);
      ASSERT_NE(f, nullptr) << "never on row 11: " << countdown(n) << "\n"
                            << t.dump();
      EXPECT_EQ(f->cursor, (Position{11, 26}));
      shown[n] = t.first(on_row_11);
    }
    const Frame* blanked =
        t.first([](const Frame& f) { return f.row(11).empty(); }, shown[0]->at);
    ASSERT_NE(blanked, nullptr);
    // Each number stays one second.
    using Step = std::pair<const Frame*, const Frame*>;
    for (const auto& [from, to] :
         {Step{shown[2], shown[1]}, Step{shown[1], shown[0]},
          Step{shown[0], blanked}}) {
      EXPECT_GT(seconds(to->at - from->at), 0.8);
      EXPECT_LT(seconds(to->at - from->at), 1.5);
    }
    int rows_changed = 0, cursor_shown = 0;
    for (const Frame& f : t.frames()) {
      rows_changed += f.row(9) != "C:\\>pause 2" || f.row(10) != c.row10;
      cursor_shown +=
          f.at >= shown[2]->at && f.at < blanked->at && f.cursor_visible;
    }
    EXPECT_EQ(rows_changed, 0) << "frames in which row 9 or 10 changed";
    EXPECT_EQ(cursor_shown, 0)
        << "frames with the cursor on view from the first text on";
    EXPECT_EQ(t.row_text(11), "");
    EXPECT_EQ(t.row_text(8), "line 8");
    EXPECT_EQ(t.cursor(), (Position{12, 1}));
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(t.scrolls(), 0);
  }
}

// The cursor found on the last row, or on the last row of the text window
// (rows 1 to 24): the countdown line is row 24, row 25 is never written.
TEST_F(TerminalTest, CountdownAtTheBottomOfTheWindow) {
  struct Case {
    int found_row;
    int scrolls_before_countdown;  // the blank line's scrolls
  };
  for (const Case& c : {Case{25, 2}, Case{24, 1}}) {
    SCOPED_TRACE("cursor found on row " + std::to_string(c.found_row));
    Terminal& t = open();
    std::vector<std::pair<int, std::string>> rows;
    for (int r = 1; r <= c.found_row - 2; ++r)
      rows.emplace_back(r, "line " + std::to_string(r));
    rows.emplace_back(c.found_row - 1, "C:\\>pause 1");
    const std::string older = "line " + std::to_string(c.found_row - 2);
    t.prefill(screen_with(rows, {c.found_row, 1}));
    t.start({PAUSE_BINARY, "1"});
    ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();

    for (int n : {1, 0}) {
      SCOPED_TRACE("countdown " + std::to_string(n));
      const Frame* f =
          t.settled([&](const Frame& f) { return f.row(24) == countdown(n); });
      ASSERT_NE(f, nullptr) << "never on row 24: " << countdown(n) << "\n"
                            << t.dump();
      EXPECT_EQ(f->row(21), older);
      EXPECT_EQ(f->row(22), "C:\\>pause 1");
      EXPECT_EQ(f->row(23), "");
      EXPECT_EQ(f->row(25), "");
      EXPECT_EQ(f->cursor, (Position{24, 26}));
      EXPECT_FALSE(f->cursor_visible);
    }
    int scrolled = 0;
    for (const Frame& f : t.frames()) {
      scrolled += f.row(24).starts_with("Pausing") &&
                  f.scrolls != c.scrolls_before_countdown;
    }
    EXPECT_EQ(scrolled, 0)
        << "frames of the countdown after a scroll too many or too few";
    EXPECT_EQ(t.scrolls(), c.scrolls_before_countdown + 1);
    EXPECT_EQ(t.row_text(20), older);
    EXPECT_EQ(t.row_text(21), "C:\\>pause 1");
    for (int r = 22; r <= 25; ++r) EXPECT_EQ(t.row_text(r), "") << "row " << r;
    EXPECT_EQ(t.cursor(), (Position{24, 1}));
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_FALSE(t.row_touched(25));
  }
}

TEST_F(TerminalTest, PromptWaitsForAKeyAndIsBlanked) {
  Terminal& t = open();
  t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
  t.start({PAUSE_BINARY});
  ASSERT_TRUE(t.wait_for_row(11, kPrompt, 5s)) << t.dump();
  t.pump(1500ms);  // longer than any timed wait
  EXPECT_FALSE(t.exited());
  EXPECT_EQ(t.row_text(11), kPrompt);
  EXPECT_EQ(t.cursor(), (Position{11, 29}));
  EXPECT_FALSE(t.cursor_visible());
  t.send("x");
  ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
  EXPECT_EQ(t.row_text(9), "C:\\>pause");
  EXPECT_EQ(t.row_text(10), "");
  EXPECT_EQ(t.row_text(11), "");
  EXPECT_EQ(t.cursor(), (Position{12, 1}));
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_EQ(t.scrolls(), 0);
}

// Narrow terminals: a character written into the last column leaves the next
// one for column 1 of the next row, and a line end from there goes down one
// row only. The program places every character itself.
TEST_F(TerminalTest, TextAtTheRightEdge) {
  struct Shown {
    std::string row11, row12;
    // libvterm shows a cursor past the right edge in the last column.
    Position cursor;
  };
  struct Case {
    const char* name;
    int columns;
    std::vector<std::string> arguments;
    std::vector<Shown> shown;
    Position end;
  };
  const Case cases[] = {
      {"countdown wraps on 20 columns",
       20,
       {"1"},
       {{"Pausing for  1 secon", "ds...", {12, 6}},
        {"Pausing for  0 secon", "ds...", {12, 6}}},
       {13, 1}},
      {"countdown fills 25 columns; the blanks wrap",
       25,
       {"1"},
       {{countdown(1), "", {11, 25}}, {countdown(0), "", {11, 25}}},
       {13, 1}},
      {"prompt wraps on 26 columns",
       26,
       {},
       {{"Press any key to continue.", "..", {12, 3}}},
       {13, 1}},
      {"prompt fills 28 columns", 28, {}, {{kPrompt, "", {11, 28}}}, {12, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open({.columns = c.columns});
    t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
    std::vector<std::string> argv = {PAUSE_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    t.start(argv);
    const auto matches = [](const Shown& s) {
      return [&s](const Frame& f) {
        return f.row(11) == s.row11 && f.row(12) == s.row12;
      };
    };
    if (c.arguments.empty()) {
      ASSERT_TRUE(t.wait_until(
          [&] { return matches(c.shown[0])(t.frames().back()); }, 5s))
          << t.dump();
      ASSERT_TRUE(t.wait_for_wait(5s));
      t.send("x");
    }
    ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
    for (const Shown& s : c.shown) {
      const Frame* f = t.settled(matches(s));
      ASSERT_NE(f, nullptr)
          << "never shown: |" << s.row11 << "|" << s.row12 << "|\n"
          << t.dump();
      EXPECT_EQ(f->cursor, s.cursor) << s.row11;
      EXPECT_FALSE(f->cursor_visible);
    }
    EXPECT_EQ(t.row_text(9), "C:\\>pause");
    for (int r = 10; r <= 13; ++r) EXPECT_EQ(t.row_text(r), "") << "row " << r;
    EXPECT_EQ(t.cursor(), c.end);
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_EQ(t.scrolls(), 0);
  }
}

// A key cuts short the second in progress only, counts once however many
// bytes it sends, and is gone after the countdown: the shell reads nothing.
TEST_F(TerminalTest, KeyEndsOnlyTheSecondInProgress) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"letter", "x"}, {"Ctrl-C", "\x03"}, {"F1", "\x1bOP"}, {"Up", "\x1b[A"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open({.environment = {kPauseVariable}});
    t.prefill(screen_with({{9, "C:\\>pause 2"}}, {10, 1}));
    t.start(shell(R"("$PAUSE" 2; s=$?; read -rsn1 -t 1 k; echo "[$k] $s")"));
    ASSERT_TRUE(t.wait_for_row(11, countdown(2), 5s)) << t.dump();
    const auto two =
        t.first([](const Frame& f) { return f.row(11) == countdown(2); })->at;
    t.pump(std::chrono::ceil<milliseconds>(two + 300ms - Clock::now()));
    t.send(c.bytes);
    const auto sent = Clock::now();
    ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();

    const Frame* one =
        t.first([](const Frame& f) { return f.row(11) == countdown(1); });
    const Frame* zero =
        t.first([](const Frame& f) { return f.row(11) == countdown(0); });
    ASSERT_TRUE(one && zero) << t.dump();
    const Frame* blanked =
        t.first([](const Frame& f) { return f.row(11).empty(); }, zero->at);
    ASSERT_NE(blanked, nullptr);
    EXPECT_LT(seconds(one->at - sent), 0.4)
        << "the key did not end the first second";
    EXPECT_GT(seconds(zero->at - one->at), 0.8)
        << "the next second was cut short too";
    EXPECT_LT(seconds(zero->at - one->at), 1.5);
    EXPECT_GT(seconds(blanked->at - zero->at), 0.8);
    EXPECT_EQ(t.row_text(12), "[] 0")
        << "the shell read a key, or the status was not 0";
  }
}

// A key typed while the program waits for the cursor-position reply is
// pending before the prompt's wait begins: it does not end the wait, and it
// stays for the next reader along with the key that did.
TEST_F(TerminalTest, KeyTypedBeforeThePromptDoesNotEndIt) {
  Terminal& t = open({.environment = {kPauseVariable}});
  t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
  t.send_before_reply("x");
  t.start(shell(R"("$PAUSE"; read -rsn2 -t 1 k; echo "[$k]")"));
  ASSERT_TRUE(t.wait_for_row(11, kPrompt, 5s)) << t.dump();
  EXPECT_GE(t.cursor_replies(), 1)
      << "the program never asked where the cursor is";
  t.pump(1500ms);
  EXPECT_EQ(t.row_text(11), kPrompt)
      << "the key typed before the prompt ended it";
  t.send("y");
  ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
  EXPECT_EQ(t.row_text(11), "");
  // Where the system refuses to hand keys back, the early key is lost.
  EXPECT_EQ(t.row_text(12), can_hand_keys_back() ? "[xy]" : "[y]");
}

TEST_F(TerminalTest, KeyThatEndsThePromptIsLeftForTheShell) {
  struct Case {
    const char* name;
    std::string bytes;
    // The code of the key the shell reads, and the status.
    std::string shell_read;
  };
  const Case cases[] = {{"letter", "x", "[120] 0"},
                        {"Ctrl-C", "\x03", "[3] 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open({.environment = {kPauseVariable}});
    t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
    t.start(shell(
        R"("$PAUSE"; s=$?; read -rsn1 -t 2 k; printf '[%d] %d\n' "'$k" "$s")"));
    ASSERT_TRUE(t.wait_for_row(11, kPrompt, 5s)) << t.dump();
    ASSERT_TRUE(t.wait_for_wait(5s));
    t.send(c.bytes);
    ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
    EXPECT_EQ(t.row_text(11), "");
    EXPECT_EQ(t.row_text(12), c.shell_read);
  }
}

// The shell's own view of the terminal modes, before and after.
TEST_F(TerminalTest, ModesAreGivenBack) {
  struct Case {
    const char* name;
    std::string arguments;
    bool prompt;
  };
  const Case cases[] = {{"no wait", "-1", false}, {"prompt", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open({.environment = {kPauseVariable}});
    t.prefill(screen_with({{9, "C:\\>pause " + c.arguments}}, {10, 1}));
    t.start(shell(
        R"(a=$(stty -g); "$PAUSE" )" + c.arguments +
        R"(; b=$(stty -g); if [ "$a" = "$b" ]; then echo same; else echo "$a"; echo "$b"; fi)"));
    if (c.prompt) {
      ASSERT_TRUE(t.wait_for_row(11, kPrompt, 5s)) << t.dump();
      // A key that came before the wait had begun would not end it.
      ASSERT_TRUE(t.wait_for_wait(5s));
      t.send("x");
    }
    ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
    EXPECT_EQ(t.row_text(12), "same") << t.dump();
  }
}

TEST_F(TerminalTest, TerminationSignalGivesTheTerminalBack) {
  Terminal& t = open();
  t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
  t.start({PAUSE_BINARY});
  ASSERT_TRUE(t.wait_for_row(11, kPrompt, 5s)) << t.dump();
  ASSERT_FALSE(t.cursor_visible());
  t.signal(SIGTERM);
  EXPECT_NE(t.wait_exit(2s), -1) << "still running after SIGTERM";
  EXPECT_TRUE(t.cursor_visible());
  // The modes are compared in TearDown.
}

// Without escape sequences (TERM=dumb, or a terminal that does not answer the
// query in time) the countdown is rewritten in place with carriage returns,
// the cursor is never hidden, and a reply that comes late is neither a key
// that ends a wait nor one that reaches the shell.
TEST_F(TerminalTest, PlainOutputWithoutTheCursorQuery) {
  struct Case {
    const char* name;
    Terminal::Options options;
    int replies;  // cursor queries answered
  };
  const Case cases[] = {
      {"TERM=dumb", {.environment = {kPauseVariable, "TERM=dumb"}}, 0},
      {"late reply", {.environment = {kPauseVariable}, .reply_delay = 600ms}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open(c.options);
    t.prefill(screen_with({{9, "C:\\>pause 1"}}, {10, 1}));
    t.start(shell(R"("$PAUSE" 1; s=$?; read -rsn1 -t 1 k; echo "[$k] $s")"));
    ASSERT_TRUE(t.wait_for_row(11, countdown(1), 5s)) << t.dump();
    ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
    const Frame* one = t.first([](const Frame& f) { return f.row(11) == countdown(1); });
    const Frame* zero = t.first([](const Frame& f) { return f.row(11) == countdown(0); });
    ASSERT_TRUE(one && zero) << t.dump();
    EXPECT_GT(seconds(zero->at - one->at), 0.8) << "the late reply ended the wait";
    EXPECT_EQ(t.row_text(9), "C:\\>pause 1");
    EXPECT_EQ(t.row_text(11), "");
    EXPECT_EQ(t.row_text(12), "[] 0") << "the shell read the reply, or the status was not 0";
    for (const Frame& f : t.frames()) EXPECT_TRUE(f.cursor_visible);
    EXPECT_EQ(t.cursor_replies(), c.replies);
  }
}

// A late reply during the prompt does not end it; the key that does stays
// for the shell, alone.
TEST_F(TerminalTest, LateReplyDuringThePrompt) {
  Terminal& t = open({.environment = {kPauseVariable}, .reply_delay = 600ms});
  t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
  t.start(shell(R"("$PAUSE"; read -rsn1 -t 2 k; read -rsn1 -t 0.3 more; echo "[$k$more]")"));
  ASSERT_TRUE(t.wait_for_row(11, kPrompt, 5s)) << t.dump();
  t.pump(1200ms);
  EXPECT_EQ(t.row_text(11), kPrompt) << "the late reply ended the prompt";
  t.send("x");
  ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
  EXPECT_EQ(t.row_text(12), "[x]");
}

// A failure at the terminal: the report under the blank line, then a key
// asked for and taken. With standard input redirected nothing is asked.
TEST_F(TerminalTest, FailureReportAsksForAKeyAtTheTerminalOnly) {
  const std::string report = "Overflow in module QUARNDEL at address 1000:0057";
  {
    Terminal& t = open({.environment = {kPauseVariable}});
    t.prefill(screen_with({{9, "C:\\>pause 32768"}}, {10, 1}));
    t.start(shell(R"("$PAUSE" 32768; s=$?; read -rsn1 -t 0.5 k; echo "[$k] $s")"));
    ASSERT_TRUE(t.wait_for_row(14, "Hit any key to return to system", 5s)) << t.dump();
    EXPECT_EQ(t.row_text(10), "");
    EXPECT_EQ(t.row_text(11), "");
    EXPECT_EQ(t.row_text(12), report);
    EXPECT_EQ(t.row_text(13), "");
    EXPECT_FALSE(t.cursor_visible());
    t.pump(1000ms);
    EXPECT_NE(t.wait_exit(0ms), 0) << "ended without a key";
    t.send("x");
    // The key is taken: the shell reads nothing; the status tells a failure.
    ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
    EXPECT_EQ(t.row_text(15), "[] 1") << t.dump();
  }
  {
    Terminal& t = open({.environment = {kPauseVariable}});
    t.prefill(screen_with({{9, "C:\\>pause 32768"}}, {10, 1}));
    t.start(shell(R"("$PAUSE" 32768 </dev/null; echo "[$?]")"));
    ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
    EXPECT_EQ(t.row_text(12), report);
    EXPECT_EQ(t.row_text(13), "[1]") << t.dump();
    EXPECT_TRUE(t.cursor_visible());
  }
}

}  // namespace
