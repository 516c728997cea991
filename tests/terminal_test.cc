// The built binary on a pseudo-terminal, its screen a terminal emulator: what
// the screen shows row by row, where the cursor stands and whether it shows,
// what scrolls, how keys end waits, and what the next reader of the terminal
// gets. Times are generous: each wait is 18 ticks of 54.9 ms.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process_state.h"
#include "program_texts.h"
#include "row_names.h"
#include "terminal_harness.h"

namespace {

using e2e::Clock;
using e2e::Frame;
using e2e::Position;
using e2e::Terminal;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

const std::string& kPrompt = testing_support::kPromptText;

std::string countdown(int n) { return testing_support::countdown_text(n); }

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

// Whether keys handed back into the terminal's input survive (TIOCSTI): the
// system permits it, or the program holds CAP_SYS_ADMIN as the tests do.
bool can_hand_keys_back() {
  std::ifstream setting("/proc/sys/dev/tty/legacy_tiocsti");
  int value = 1;
  setting >> value;
  if (value != 0) return true;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("CapEff:")) {
      constexpr int kCapSysAdmin = 21;
      return (std::stoull(line.substr(7), nullptr, 16) >> kCapSysAdmin & 1) !=
             0;
    }
  }
  return false;
}

class TerminalTest : public ::testing::Test {
 protected:
  // Each case opens its own terminal; the one before is checked first.
  Terminal& open(Terminal::Options options = {}) {
    if (term_) {
      SCOPED_TRACE("in the case before this one");
      check(*term_);
    }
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
          ADD_FAILURE() << "a terminal's answer shows on row " << r + 1 << ": "
                        << f.rows[r];
          reported = true;
        }
      }
    }
    if (t.exited() && !t.hung_up()) {
      EXPECT_TRUE(same_modes(t.modes_at_start(), t.modes()))
          << "terminal modes changed: c_lflag " << std::hex
          << t.modes_at_start().c_lflag << " -> " << t.modes().c_lflag
          << ", c_iflag " << t.modes_at_start().c_iflag << " -> "
          << t.modes().c_iflag;
    }
  }

  std::unique_ptr<Terminal> term_;
};

// A table whose rows are each a test of its own, so that ctest runs them
// side by side: a case type with a `name`, one fixture for each.
template <typename Case>
class TerminalCases : public TerminalTest,
                      public ::testing::WithParamInterface<Case> {};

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
  for (const auto& [c, index_keeps_bottom_line] :
       {std::pair{Case{25, 2}, false}, std::pair{Case{24, 1}, false},
        std::pair{Case{25, 2}, true}}) {
    SCOPED_TRACE("cursor found on row " + std::to_string(c.found_row) +
                 (index_keeps_bottom_line
                      ? ", an index that keeps the bottom line"
                      : ""));
    Terminal& t = open({.index_keeps_bottom_line = index_keeps_bottom_line});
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
struct KeyCase {
  const char* name;
  std::string bytes;
};
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }
using KeyEndsOnlyTheSecondInProgress = TerminalCases<KeyCase>;
// The keys the terminal would otherwise take for itself (signals, flow
// control, the literal next) are keys like the others.
INSTANTIATE_TEST_SUITE_P(
    TerminalTest, KeyEndsOnlyTheSecondInProgress,
    ::testing::Values(KeyCase{"letter", "x"}, KeyCase{"Ctrl-C", "\x03"},
                      KeyCase{"Ctrl-Z", "\x1a"},
                      KeyCase{"Ctrl-backslash", "\x1c"},
                      KeyCase{"Ctrl-S", "\x13"}, KeyCase{"Ctrl-Q", "\x11"},
                      KeyCase{"Ctrl-V", "\x16"}, KeyCase{"F1", "\x1bOP"},
                      KeyCase{"Up", "\x1b[A"}),
    testing_support::ByName());

TEST_P(KeyEndsOnlyTheSecondInProgress, Key) {
  const KeyCase& c = GetParam();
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

// A key typed while the program waits for the cursor-position reply is
// pending before the prompt's wait begins: it does not end the wait, and it
// stays for the next reader along with the key that did.
TEST_F(TerminalTest, KeyTypedBeforeThePromptDoesNotEndIt) {
  if (e2e::kUnderEmulator) GTEST_SKIP() << e2e::kQemuNoTiocgsid;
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
  const Case cases[] = {
      {"letter", "x", "[120] 0"},   {"Ctrl-C", "\x03", "[3] 0"},
      {"Ctrl-Z", "\x1a", "[26] 0"}, {"Ctrl-\\", "\x1c", "[28] 0"},
      {"Ctrl-S", "\x13", "[19] 0"}, {"Ctrl-Q", "\x11", "[17] 0"},
      {"Ctrl-V", "\x16", "[22] 0"}};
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

// A key left pending, as the one that ended a second of the countdown or
// one typed before the prompt, must not keep the waits busy: every waiter
// sleeps until the next tick it needs or the next key, and the whole run
// wakes no more often than once a tick and once a key (a 5 ms re-look, as
// once, gave hundreds). Start-up and end get a few more. A wait that spins
// on the key without ever sleeping makes no switch at all: the processor
// time tells it (a sleeping run takes next to none).
TEST_F(TerminalTest, PendingKeyDoesNotKeepTheWaitsAwake) {
  struct Case {
    const char* name;
    std::string argument;
    bool typed_ahead;  // the key comes before the first wait, else during it
  };
  const Case cases[] = {{"countdown", "3", false}, {"prompt", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open();
    if (c.typed_ahead) t.send_before_reply("x");
    std::vector<std::string> argv{PAUSE_BINARY};
    if (!c.argument.empty()) argv.push_back(c.argument);
    t.start(argv);
    ASSERT_TRUE(t.wait_for_wait(5s)) << t.dump();
    if (!c.typed_ahead) t.send("x");
    t.pump(1500ms);
    if (c.typed_ahead) t.send("y");
    ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
    const double ticks = seconds(Clock::now() - t.started_at()) / 0.054925;
    // The leak check at the exit of a sanitized build waits for a tracer
    // thread of its own, a few switches when idle and dozens on a loaded
    // machine; a 5 ms re-look would still give hundreds.
    const long run_time_switches = PAUSE_SANITIZED ? 60 : 0;
    EXPECT_LE(t.voluntary_switches(),
              static_cast<long>(ticks) + 2 + 10 + run_time_switches)
        << "in " << ticks << " ticks";
    EXPECT_LT(t.cpu_seconds(), 0.3) << "it spun";
  }
}

// The window closed while the hang-up signal is ignored (nohup): the waits
// see a terminal that hung up (select shows it readable for ever, with
// nothing to read) and go on without a keyboard, without spinning. The
// prompt then ends; a countdown runs to its end.
TEST_F(TerminalTest, HungUpTerminalEndsThePromptWithoutSpinning) {
  struct Case {
    const char* name;
    std::string argument;
    double at_least, at_most;  // seconds from the hang-up to the end
  };
  const Case cases[] = {{"prompt", "", 0, 1.5}, {"countdown", "2", 1.5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open({.environment = {kPauseVariable}});
    t.start(shell("trap '' HUP; exec \"$PAUSE\" " + c.argument));
    ASSERT_TRUE(t.wait_for_wait(5s)) << t.dump();
    t.hang_up();
    const auto hung_up = Clock::now();
    ASSERT_EQ(t.wait_exit_unread(10s), 0);
    const double took = seconds(Clock::now() - hung_up);
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    EXPECT_LT(t.cpu_seconds(), 0.2) << "it spun";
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

// The program in the terminal's session (the shell's child); -1 if none.
pid_t program_in(pid_t session) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos ||
        text.substr(text.find('(') + 1, name_end - text.find('(') - 1) !=
            "pause") {
      continue;
    }
    std::istringstream fields(text.substr(name_end + 2));
    std::string state;
    pid_t parent = 0, group = 0, its_session = 0;
    fields >> state >> parent >> group >> its_session;
    if (its_session == session && state != "Z")
      return static_cast<pid_t>(std::stol(entry.path().filename()));
  }
  return -1;
}

// The row showing `text` somewhere; 0 if none.
int row_with(const Terminal& t, const std::string& text) {
  for (int r = 1; r <= t.rows(); ++r) {
    if (t.row_text(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

// At a stop, and at a death by a signal from outside, the cursor goes to the
// start of the line below the countdown first, so that what the shell
// writes then (dash's "Stopped", bash's "Terminated") starts on a line of
// its own; continued, the countdown goes on where the cursor is found.
TEST_F(TerminalTest, TheShellWritesBelowTheCountdownAfterAStopOrADeath) {
  struct Case {
    const char* name;
    int signal_number;
    std::string says;
  };
  const Case cases[] = {{"stopped, dash", SIGTSTP, "Stopped"},
                        {"terminated, dash", SIGTERM, "Terminated"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open({.environment = {kPauseVariable, "PS1=$ "}});
    t.start({"/bin/dash", "-i"});
    ASSERT_TRUE(t.wait_until([&] { return row_with(t, "$") > 0; }, 5s));
    t.send("\"$PAUSE\" 3\r");
    ASSERT_TRUE(t.wait_until([&] { return row_with(t, countdown(3)) > 0; }, 5s))
        << t.dump();
    ASSERT_TRUE(t.wait_for_wait(5s));
    const int row = row_with(t, countdown(3));
    const pid_t program = program_in(t.pid());
    ASSERT_GT(program, 0);
    kill(program, c.signal_number);
    ASSERT_TRUE(t.wait_until([&] { return row_with(t, c.says) > 0; }, 5s))
        << t.dump();
    EXPECT_EQ(row_with(t, c.says), row + 1) << t.dump();
    EXPECT_EQ(t.row_text(row), countdown(3)) << t.dump();
    if (c.signal_number == SIGTSTP) {
      t.send("fg\r");
      ASSERT_TRUE(t.wait_until([&] { return program_in(t.pid()) < 0; }, 10s));
      t.pump(200ms);
      // Drawn again below the shell's lines and blanked there; the text
      // above them stays as the stop left it.
      for (int r = row + 1; r <= t.rows(); ++r)
        EXPECT_EQ(t.row_text(r).find("Pausing"), std::string::npos) << t.dump();
    }
    t.send("exit\r");
    EXPECT_NE(t.wait_exit(10s), -1) << t.dump();
  }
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
      {"late reply",
       {.environment = {kPauseVariable}, .reply_delay = 600ms},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open(c.options);
    t.prefill(screen_with({{9, "C:\\>pause 1"}}, {10, 1}));
    t.start(shell(R"("$PAUSE" 1; s=$?; read -rsn1 -t 1 k; echo "[$k] $s")"));
    ASSERT_TRUE(t.wait_for_row(11, countdown(1), 5s)) << t.dump();
    ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
    const Frame* one =
        t.first([](const Frame& f) { return f.row(11) == countdown(1); });
    const Frame* zero =
        t.first([](const Frame& f) { return f.row(11) == countdown(0); });
    ASSERT_TRUE(one && zero) << t.dump();
    EXPECT_GT(seconds(zero->at - one->at), 0.8)
        << "the late reply ended the wait";
    EXPECT_EQ(t.row_text(9), "C:\\>pause 1");
    EXPECT_EQ(t.row_text(11), "");
    EXPECT_EQ(t.row_text(12), "[] 0")
        << "the shell read the reply, or the status was not 0";
    for (const Frame& f : t.frames()) EXPECT_TRUE(f.cursor_visible);
    EXPECT_EQ(t.cursor_replies(), c.replies);
  }
}

// A late reply during the prompt does not end it; the key that does stays
// for the shell, alone.
TEST_F(TerminalTest, LateReplyDuringThePrompt) {
  Terminal& t = open({.environment = {kPauseVariable}, .reply_delay = 600ms});
  t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
  t.start(shell(
      R"("$PAUSE"; read -rsn1 -t 2 k; read -rsn1 -t 0.3 more; echo "[$k$more]")"));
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
  const std::string report = testing_support::report_line("Overflow");
  {
    Terminal& t = open({.environment = {kPauseVariable}});
    t.prefill(screen_with({{9, "C:\\>pause 32768"}}, {10, 1}));
    t.start(
        shell(R"("$PAUSE" 32768; s=$?; read -rsn1 -t 0.5 k; echo "[$k] $s")"));
    ASSERT_TRUE(t.wait_for_row(14, testing_support::kReturnPrompt, 5s))
        << t.dump();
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

// Typed text of `length` bytes, in an order that a reader can check.
std::string typed(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; text.size() < length; ++i)
    text += "abcdefghij"[i % 10];
  return text;
}

// What the script's next reader got, written by the shell to this file.
class NextReader {
 public:
  NextReader()
      : path_(testing::TempDir() + "next_reader_" + std::to_string(getpid())) {
    std::remove(path_.c_str());
  }
  ~NextReader() { std::remove(path_.c_str()); }
  // The environment entry that names the file as $GOT.
  std::string variable() const { return "GOT=" + path_; }
  std::string got() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};
// Reads whatever is pending, up to 9000 bytes, into $GOT.
const std::string kReadAll =
    R"(read -rs -d '' -t 1 -N 9000 k; printf %s "$k" > "$GOT")";

// Whether some row shows exactly `text`.
bool shows(const std::vector<std::string>& rows, const std::string& text) {
  return std::find(rows.begin(), rows.end(), text) != rows.end();
}
bool shows(const Terminal& t, const std::string& text) {
  for (int r = 1; r <= t.rows(); ++r) {
    if (t.row_text(r) == text) return true;
  }
  return false;
}

bool has_answer_shape(const std::string& bytes) {
  static const std::regex kAnswer("\x1b\\[\\??[0-9;]*[Rc]");
  return std::regex_search(bytes, kAnswer);
}

// A paste during a countdown never reaches the next reader, however long;
// nor does any of the terminal's answers.
TEST_F(TerminalTest, CountdownDropsAPasteOfAnyLength) {
  for (const std::size_t length : {140u, 2000u, 6000u}) {
    SCOPED_TRACE(length);
    NextReader next;
    Terminal& t = open({.environment = {kPauseVariable, next.variable()}});
    t.prefill(screen_with({{9, "C:\\>pause 1"}}, {10, 1}));
    t.start(shell(R"("$PAUSE" 1; )" + kReadAll));
    ASSERT_TRUE(t.wait_for_row(11, countdown(1), 5s)) << t.dump();
    ASSERT_TRUE(t.wait_for_wait(5s));
    t.send(typed(length) + "echo X\r");
    ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
    EXPECT_EQ(next.got().size(), 0u) << next.got().substr(0, 40);
  }
}

// A paste is one key press however the emulator writes it: at once, or in
// pieces a moment apart, as xterm (128 bytes 0.4 ms apart) and pterm (43
// bytes 1.2 ms apart) do. It cuts short the second in progress only, and
// none of it reaches the next reader, also when it comes in the last second
// and is still arriving as the countdown ends.
TEST_F(TerminalTest, APasteIsOneKeyPressHoweverItIsWritten) {
  struct Writing {
    const char* name;
    std::size_t piece;
    std::chrono::microseconds gap;
  };
  const Writing writings[] = {
      {"at once", 3000, 0us}, {"xterm", 128, 400us}, {"pterm", 43, 1200us}};
  for (const int count : {3, 1}) {
    for (const Writing& w : writings) {
      SCOPED_TRACE(std::string(w.name) + ", pause " + std::to_string(count));
      NextReader next;
      Terminal& t = open({.environment = {kPauseVariable, next.variable()}});
      const std::string command = "pause " + std::to_string(count);
      t.prefill(screen_with({{9, "C:\\>" + command}}, {10, 1}));
      t.start(shell(R"("$PAUSE" )" + std::to_string(count) + "; " + kReadAll));
      // Pasted in the second before the last one, or in the last one.
      ASSERT_TRUE(t.wait_for_row(11, countdown(count - 1), 5s)) << t.dump();
      ASSERT_TRUE(t.wait_for_wait(5s));
      const auto pasted = Clock::now();
      t.send_in_pieces(typed(3000), w.piece, w.gap);
      ASSERT_EQ(t.wait_exit(15s), 0) << t.dump();

      const Frame* blanked =
          t.first([](const Frame& f) { return f.row(11).empty(); }, pasted);
      ASSERT_NE(blanked, nullptr) << t.dump();
      // Each second after the one in progress is waited in full.
      EXPECT_GT(seconds(blanked->at - pasted), (count - 1) * 0.98 - 0.3)
          << "more than the second in progress was cut short";
      EXPECT_EQ(next.got().size(), 0u)
          << "the next reader got part of the paste";
    }
  }
}

// Standard input the terminal opened write-only (pause 0>/dev/tty) is no
// keyboard: no request that would spin its wait for an answer that cannot
// be read, a prompt (and a failure's) that ends at once rather than never,
// and no answer left for the shell.
TEST_F(TerminalTest, AWriteOnlyKeyboardIsNoKeyboard) {
  struct Case {
    const char* name;
    std::string argument;
    int status;
    double at_most;  // seconds
  };
  const Case cases[] = {{"countdown", "1", 0, 4},
                        {"prompt", "", 0, 2},
                        {"failure", "32768", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextReader next;
    Terminal& t = open({.environment = {kPauseVariable, next.variable()}});
    t.start(shell(R"(exec 3<&0; "$PAUSE" )" + c.argument +
                  R"( 0>/dev/tty; s=$?; exec 0<&3; )" + kReadAll +
                  R"(; exit $s)"));
    ASSERT_EQ(t.wait_exit(10s), c.status) << t.dump();
    // The shell's read waits its second out.
    EXPECT_LT(seconds(Clock::now() - t.started_at()), c.at_most + 1);
    EXPECT_LT(t.cpu_seconds(), 0.1) << "it spun";
    EXPECT_EQ(next.got(), "");
  }
}

// Keys pouring in at full speed while an answer is owed (from a terminal
// that never answers) are read, to be told from the answer; what is kept of
// them is no more than can go back, so memory does not grow with the rate.
TEST_F(TerminalTest, KeysPouringInWhileAnAnswerIsOwedKeepMemoryBounded) {
  if (PAUSE_SANITIZED) GTEST_SKIP() << "the sanitizers' own memory";
  if (e2e::kUnderEmulator) GTEST_SKIP() << e2e::kQemuOwnMemory;
  Terminal& t = open({.answers_position = false, .answers_attributes = false});
  t.start({PAUSE_BINARY, "1"});
  ASSERT_TRUE(t.wait_for_wait(5s)) << t.dump();
  t.pour(1500ms);
  ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
  // An answered run peaks at 2 to 4 MiB.
  EXPECT_LT(t.peak_memory_kib(), 16 * 1024);
}

// With standard input redirected the keys to discard are read from it, not
// from the terminal: what is typed at the terminal during the countdowns of
// a loop stays pending, every key of every run, in order.
TEST_F(TerminalTest, KeysTypedStayWhenInputIsRedirected) {
  NextReader next;
  Terminal& t = open({.environment = {kPauseVariable, next.variable()}});
  t.prefill(screen_with({{9, "C:\\>pause 1"}}, {10, 1}));
  t.start(shell(R"("$PAUSE" 1 </dev/null; echo next; "$PAUSE" 1 </dev/null; )" +
                kReadAll));
  ASSERT_TRUE(t.wait_for_wait(5s));
  t.send("ab");
  ASSERT_TRUE(t.wait_until([&] { return shows(t, "next"); }, 5s)) << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  t.send("c");
  ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
  EXPECT_EQ(next.got(), "abc");
}

// A queue full to the kernel's limit before the prompt: the next key still
// ends it, and what the next reader gets is what was typed, in order, up to
// the kernel's limit.
TEST_F(TerminalTest, PromptEndsAtAKeyAfterTheQueueIsFull) {
  if (e2e::kUnderEmulator) GTEST_SKIP() << e2e::kQemuNoTiocgsid;
  struct Case {
    const char* name;
    std::string term;
  };
  for (const Case& c :
       {Case{"xterm", "TERM=xterm-256color"}, Case{"dumb", "TERM=dumb"}}) {
    SCOPED_TRACE(c.name);
    NextReader next;
    Terminal& t =
        open({.environment = {kPauseVariable, next.variable(), c.term}});
    t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
    // The paste comes while the terminal is in the raw mode of, say, an
    // editor that has just ended.
    t.start(shell(
        R"(a=$(stty -g); stty -icanon -echo; sleep 1; "$PAUSE"; stty "$a"; )" +
        kReadAll));
    ASSERT_TRUE(t.wait_for_wait(5s, "sleep", "hrtimer_nanosleep"));
    const std::string paste = typed(5000);
    t.send(paste);
    ASSERT_TRUE(t.wait_until([&] { return shows(t, kPrompt); }, 5s))
        << t.dump();
    ASSERT_TRUE(t.wait_for_wait(5s));
    t.send("K");
    ASSERT_EQ(t.wait_exit(5s), 0) << "the key did not end the prompt\n"
                                  << t.dump();
    const std::string got = next.got();
    const std::string sent = paste + "K";
    if (can_hand_keys_back()) {
      EXPECT_EQ(got, sent.substr(0, got.size()))
          << "not what was typed, in order";
      EXPECT_EQ(got.size(), static_cast<std::size_t>(4095));
    } else {
      EXPECT_EQ(got, "K") << "the key that ended the prompt was never read";
    }
  }
}

// A window of two rows has a text window of one, which no scrolling region
// can be: nothing is asked, and the countdown is plain.
TEST_F(TerminalTest, TwoRowsArePlain) {
  Terminal& t = open({.rows = 2});
  t.start({PAUSE_BINARY, "1"});
  ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
  EXPECT_EQ(t.cursor_replies(), 0);
  EXPECT_NE(t.first([](const Frame& f) { return f.row(2) == countdown(0); }),
            nullptr)
      << t.dump();
  for (const Frame& f : t.frames()) EXPECT_TRUE(f.cursor_visible);
}

// A slow terminal whose answers come within the query's wait of 300 ms: the
// countdown is placed with escape sequences, the cursor hidden.
TEST_F(TerminalTest, AnAnswerWithinTheQueryWaitIsTaken) {
  Terminal& t = open({.reply_delay = 200ms});
  t.prefill(screen_with({{9, "C:\\>pause 1"}}, {10, 1}));
  t.start({PAUSE_BINARY, "1"});
  ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
  EXPECT_NE(t.first([](const Frame& f) {
    return f.row(11) == countdown(1) && !f.cursor_visible;
  }),
            nullptr)
      << t.dump();
  EXPECT_EQ(t.cursor(), (Position{12, 1}));
}

// A terminal that answers late, cuts its answers up, or never answers the
// position request: no answer ever reaches the next reader, and the
// countdown is drawn where it belongs or plainly.
struct AnsweringCase {
  const char* name;
  Terminal::Options answering;
  std::string arguments;
};
void PrintTo(const AnsweringCase& c, std::ostream* out) { *out << c.name; }
using AnswersNeverReachTheNextReader = TerminalCases<AnsweringCase>;
INSTANTIATE_TEST_SUITE_P(
    TerminalTest, AnswersNeverReachTheNextReader,
    ::testing::Values(
        AnsweringCase{"late, no wait", {.reply_delay = 600ms}, "-1"},
        AnsweringCase{"late, countdown", {.reply_delay = 600ms}, "1"},
        AnsweringCase{"late and cut up, no wait",
                      {.reply_delay = 400ms, .reply_byte_gap = 20ms},
                      "-1"},
        AnsweringCase{"cut up", {.reply_byte_gap = 30ms}, "-1"},
        AnsweringCase{"no position report", {.answers_position = false}, "-1"},
        AnsweringCase{
            "no sentinel answer", {.answers_attributes = false}, "-1"}),
    testing_support::ByName());

TEST_P(AnswersNeverReachTheNextReader, Terminal) {
  const AnsweringCase& c = GetParam();
  NextReader next;
  Terminal::Options options = c.answering;
  options.environment = {kPauseVariable, next.variable()};
  Terminal& t = open(options);
  t.prefill(screen_with({{9, "C:\\>pause " + c.arguments}}, {10, 1}));
  t.start(shell(R"("$PAUSE" )" + c.arguments + "; " + kReadAll));
  ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
  EXPECT_FALSE(has_answer_shape(next.got())) << next.got().substr(1);
  EXPECT_EQ(next.got(), "");
  EXPECT_EQ(t.row_text(9), "C:\\>pause " + c.arguments);
}

// A terminal that answers the position request but never the sentinel's
// (Eterm): the sentinel's answer is waited for no longer than the report's
// round trip allows, and nothing is owed at the end.
TEST_F(TerminalTest, ATerminalThatAnswersOnlyThePositionCostsOneRoundTrip) {
  {
    Terminal& t = open({.answers_attributes = false});
    t.start({PAUSE_BINARY, "1"});
    ASSERT_TRUE(t.wait_for_row(2, countdown(1), 5s)) << t.dump();
    const auto text =
        t.first([](const Frame& f) { return f.row(2) == countdown(1); })->at;
    // Waiting out the query's 300 ms took longer than this.
    EXPECT_LT(seconds(text - t.started_at()), 0.25);
    ASSERT_EQ(t.wait_exit(5s), 0);
  }
  {
    Terminal& t = open({.answers_attributes = false});
    t.start({PAUSE_BINARY, "-1"});
    ASSERT_EQ(t.wait_exit(5s), 0);
    // The answer owed was waited for until a second after the requests.
    EXPECT_LT(seconds(Clock::now() - t.started_at()), 0.5);
    EXPECT_EQ(t.row_text(2), "") << t.dump();
  }
}

// Shift+F3 sends CSI 1 ; 2 R, the form of the position report. Typed just
// before the start, or while the answers come, it is a key: the countdown is
// on its own line, and the real reply reaches nobody. On a terminal that
// answers only the attributes request, the key typed before the start would
// otherwise be taken for the report that answer follows.
struct ShapedKeyCase {
  const char* name;
  bool before_start;  // else while the answers come
  bool answers_position;
};
void PrintTo(const ShapedKeyCase& c, std::ostream* out) { *out << c.name; }
using AKeyShapedLikeTheReplyIsAKey = TerminalCases<ShapedKeyCase>;
INSTANTIATE_TEST_SUITE_P(
    TerminalTest, AKeyShapedLikeTheReplyIsAKey,
    ::testing::Values(
        ShapedKeyCase{"typed before the start", true, true},
        ShapedKeyCase{"typed while the answers come", false, true},
        ShapedKeyCase{"typed before the start, no position report", true,
                      false}),
    testing_support::ByName());

TEST_P(AKeyShapedLikeTheReplyIsAKey, ShiftF3) {
  const std::string shift_f3 = "\x1b[1;2R";
  const ShapedKeyCase& c = GetParam();
  NextReader next;
  Terminal& t = open({.environment = {kPauseVariable, next.variable()},
                      .answers_position = c.answers_position});
  t.prefill(screen_with({{1, "line 1"}, {2, "line 2"}, {9, "C:\\>pause 1"}},
                        {10, 1}));
  if (c.before_start) {
    t.start(
        shell(R"(stty -echo; sleep 0.5; "$PAUSE" 1; stty echo; )" + kReadAll));
    ASSERT_TRUE(t.wait_for_wait(5s, "sleep", "hrtimer_nanosleep"));
    t.send(shift_f3);
  } else {
    t.send_before_reply(shift_f3);
    t.start(shell(R"("$PAUSE" 1; )" + kReadAll));
  }
  ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
  EXPECT_NE(t.settled([](const Frame& f) { return f.row(11) == countdown(1); }),
            nullptr)
      << t.dump();
  EXPECT_EQ(t.row_text(1), "line 1");
  EXPECT_EQ(t.row_text(2), "line 2");
  EXPECT_EQ(next.got(), "") << next.got().substr(1);
}

// A terminal that never answers, or answers only the sentinel: Esc, and the
// bytes of Alt+[ 1 2, end the prompt at once and reach the next reader.
TEST_F(TerminalTest, EscEndsThePromptOnATerminalThatDoesNotAnswer) {
  if (e2e::kUnderEmulator) GTEST_SKIP() << e2e::kQemuNoTiocgsid;
  struct Case {
    const char* name;
    Terminal::Options answering;
    std::string key;
  };
  const Case cases[] = {
      {"never answers, Esc",
       {.answers_position = false, .answers_attributes = false},
       "\x1b"},
      {"never answers, Alt+[ 1 2",
       {.answers_position = false, .answers_attributes = false},
       "\x1b[12"},
      {"answers only the sentinel, Esc", {.answers_position = false}, "\x1b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NextReader next;
    Terminal::Options options = c.answering;
    options.environment = {kPauseVariable, next.variable()};
    Terminal& t = open(options);
    t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
    t.start(shell(R"("$PAUSE"; )" + kReadAll));
    ASSERT_TRUE(t.wait_until([&] { return shows(t, kPrompt); }, 5s))
        << t.dump();
    ASSERT_TRUE(t.wait_for_wait(5s));
    t.send(c.key);
    const auto sent = Clock::now();
    ASSERT_EQ(t.wait_exit(5s), 0) << "the key did not end the prompt\n"
                                  << t.dump();
    const Frame* gone =
        t.first([](const Frame& f) { return !shows(f.rows, kPrompt); }, sent);
    ASSERT_NE(gone, nullptr);
    // An answer still owed is waited for, up to a second after the request.
    EXPECT_LT(seconds(gone->at - sent), 1.0);
    EXPECT_EQ(next.got(), c.key);
  }
}

// Standard output on one terminal, the keyboard on another: nothing is
// asked there, so no answer lands in the other terminal's input.
TEST_F(TerminalTest, NoRequestToATerminalThatIsNotTheKeyboard) {
  NextReader name;  // the other terminal's device, written by its shell
  Terminal other({.environment = {name.variable()}});
  other.start(shell(
      R"(tty > "$GOT"; sleep 3; read -rs -t 0.5 -N 100 k; echo "[${#k}]"; sleep 1)"));
  for (int i = 0; i < 500 && !name.got().ends_with("\n"); ++i) other.pump(10ms);
  ASSERT_TRUE(name.got().ends_with("\n"));
  std::string device = name.got();
  device.pop_back();

  Terminal& t = open({.environment = {kPauseVariable, "OTHER=" + device}});
  t.start(shell(R"("$PAUSE" 1 > "$OTHER")"));
  const auto answered = [&] {
    return shows(other, "[0]") || shows(other, "[8]");
  };
  while (!t.exited() || !answered()) {
    other.pump(10ms);
    t.wait_exit(10ms);
    ASSERT_LT(seconds(Clock::now() - t.started_at()), 10.0) << other.dump();
  }
  EXPECT_TRUE(shows(other, "[0]"))
      << "an answer landed in the other terminal's input\n"
      << other.dump();
  EXPECT_EQ(other.cursor_replies(), 0);
}

// With standard input redirected the keyboard is the same terminal, reached
// through /dev/tty: the position is asked for there.
TEST_F(TerminalTest, KeyboardThroughDevTtyIsTheSameTerminal) {
  if (e2e::kUnderEmulator) GTEST_SKIP() << e2e::kQemuNoTiocgsid;
  Terminal& t = open({.environment = {kPauseVariable}});
  t.prefill(screen_with({{9, "C:\\>pause 0.4"}}, {10, 1}));
  t.start(shell(R"("$PAUSE" 0.4 </dev/null)"));
  ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
  EXPECT_GE(t.cursor_replies(), 1);
  EXPECT_NE(t.settled([](const Frame& f) { return f.row(11) == countdown(0); }),
            nullptr)
      << t.dump();
  EXPECT_EQ(t.cursor(), (Position{12, 1}));
}

// The window changes size during a countdown: the countdown stays on its
// line wherever the terminal moved it, is blanked there, nothing of it is
// left elsewhere, and the shell carries on under it.
TEST_F(TerminalTest, CountdownFollowsAResize) {
  struct Case {
    const char* name;
    int command_row;  // where the command was typed
    int rows;         // the new height
  };
  const Case cases[] = {
      {"taller, lines come back from above", 9, 30},
      {"shorter, lines go off the top", 20, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal& t = open({.environment = {kPauseVariable}});
    // Earlier output, some of it scrolled off the top already.
    std::string earlier;
    for (int i = 1; i <= 40; ++i)
      earlier += "line " + std::to_string(i) + "\r\n";
    t.prefill(earlier + "\x1b[" + std::to_string(c.command_row) +
              ";1H\x1b[JC:\\>pause 2\r\n");
    t.start(shell(R"("$PAUSE" 2; echo done)"));
    ASSERT_TRUE(t.wait_for_row(c.command_row + 2, countdown(2), 5s))
        << t.dump();
    ASSERT_TRUE(t.wait_for_wait(5s));
    t.resize(c.rows, 80);
    int command_row = 0;
    for (int r = 1; r <= c.rows; ++r) {
      if (t.row_text(r) == "C:\\>pause 2") command_row = r;
    }
    ASSERT_NE(command_row, 0) << t.dump();
    ASSERT_TRUE(t.wait_for_row(command_row + 2, countdown(1), 5s)) << t.dump();
    ASSERT_TRUE(t.wait_for_row(command_row + 2, countdown(0), 5s)) << t.dump();
    ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
    // Where the end's line end scrolled the command line to.
    int end_row = 0, done_row = 0;
    for (int r = 1; r <= c.rows; ++r) {
      EXPECT_FALSE(t.row_text(r).starts_with("Pausing")) << "row " << r << "\n"
                                                         << t.dump();
      if (t.row_text(r) == "C:\\>pause 2") end_row = r;
      if (t.row_text(r) == "done") done_row = r;
    }
    ASSERT_GT(end_row, 1) << t.dump();
    EXPECT_TRUE(t.row_text(end_row - 1).starts_with("line ")) << t.dump();
    EXPECT_EQ(t.row_text(end_row + 1), "") << t.dump();
    EXPECT_TRUE(done_row == end_row + 2 || done_row == end_row + 3) << t.dump();
  }
}

// Sizes in quick sequence, as dragging a window's edge makes them: made
// shorter, and taller again by the time the terminal answers the request
// sent for the shorter size. The countdown follows its line all the same,
// and nothing of it is left.
TEST_F(TerminalTest, CountdownFollowsSizesInQuickSequence) {
  Terminal& t = open({.environment = {kPauseVariable}});
  std::string earlier;
  for (int i = 1; i <= 40; ++i) earlier += "line " + std::to_string(i) + "\r\n";
  t.prefill(earlier + "\x1b[20;1H\x1b[JC:\\>pause 3\r\n");
  t.start(shell(R"("$PAUSE" 3; echo "[$?]")"));
  ASSERT_TRUE(t.wait_for_row(22, countdown(3), 5s)) << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  t.resize(8, 80);
  t.resize_before_next_query(13, 80);
  ASSERT_TRUE(t.wait_until([&] { return shows(t, countdown(2)); }, 5s))
      << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  t.resize(25, 80);
  ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
  int command_row = 0, status_row = 0;
  for (int r = 1; r <= t.rows(); ++r) {
    EXPECT_EQ(t.row_text(r).find("Pausing"), std::string::npos)
        << "row " << r << "\n"
        << t.dump();
    if (t.row_text(r) == "C:\\>pause 3") command_row = r;
    if (t.row_text(r) == "[0]") status_row = r;
  }
  ASSERT_GT(command_row, 0) << t.dump();
  EXPECT_EQ(t.row_text(command_row + 1), "") << t.dump();
  // As after any resize: where the line ended on the bottom row, the
  // shell's next line takes the blanked one's place.
  EXPECT_TRUE(status_row == command_row + 2 || status_row == command_row + 3)
      << t.dump();
}

// The same for the prompt: the window grows while it waits, and the key
// blanks the prompt on the line it moved to.
TEST_F(TerminalTest, PromptFollowsAResize) {
  if (e2e::kUnderEmulator) GTEST_SKIP() << e2e::kQemuNoTiocgsid;
  Terminal& t = open();
  std::string earlier;
  for (int i = 1; i <= 40; ++i) earlier += "line " + std::to_string(i) + "\r\n";
  t.prefill(earlier + "\x1b[9;1H\x1b[JC:\\>pause\r\n");
  t.start({PAUSE_BINARY});
  ASSERT_TRUE(t.wait_for_row(11, kPrompt, 5s)) << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  t.resize(30, 80);
  ASSERT_TRUE(t.wait_for_row(16, kPrompt, 1s))
      << "the emulator did not move its lines\n"
      << t.dump();
  t.send("x");
  ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
  EXPECT_EQ(t.row_text(14), "C:\\>pause") << t.dump();
  EXPECT_EQ(t.row_text(16), "") << t.dump();
  EXPECT_EQ(t.cursor(), (Position{17, 1}));
}

// Input shaped like the start of a position report that never ends (digits
// with no pause), while a terminal that never answers still owes one: past
// the longest answer there can be, it is keys, and the prompt ends.
TEST_F(TerminalTest, AnAnswerShapedFloodEndsThePrompt) {
  Terminal& t = open({.answers_position = false, .answers_attributes = false});
  t.prefill(screen_with({{9, "C:\\>pause"}}, {10, 1}));
  t.start({PAUSE_BINARY});
  ASSERT_TRUE(t.wait_for_row(11, kPrompt, 5s)) << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  const auto sent = Clock::now();
  t.send("\x1b[1;");
  // Sent while the prompt shows, never into a queue nobody reads.
  while (t.row_text(11) == kPrompt && Clock::now() - sent < 3s) {
    t.send(std::string(16, '7'));
    t.pump(1ms);
  }
  EXPECT_EQ(t.row_text(11), "") << "the flood held the prompt\n" << t.dump();
  EXPECT_EQ(t.wait_exit(5s), 0);
}

// Narrowed during a countdown, the text is written over two rows; widened
// again, one row takes it, and the second row it wrapped over is blanked:
// nothing of the countdown is left after the end.
TEST_F(TerminalTest, CountdownFollowsAWidthChange) {
  Terminal& t = open({.environment = {kPauseVariable}});
  t.prefill(screen_with({{9, "C:\\>pause 3"}}, {10, 1}));
  t.start(shell(R"("$PAUSE" 3; echo done)"));
  ASSERT_TRUE(t.wait_for_row(11, countdown(3), 5s)) << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  t.resize(25, 20);
  ASSERT_TRUE(t.wait_for_row(12, "ds...", 5s)) << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  t.resize(25, 80);
  ASSERT_TRUE(t.wait_for_row(11, countdown(1), 5s)) << t.dump();
  EXPECT_EQ(t.row_text(12), "") << t.dump();
  ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
  EXPECT_EQ(t.row_text(9), "C:\\>pause 3") << t.dump();
  for (const int r : {10, 11}) EXPECT_EQ(t.row_text(r), "") << t.dump();
  EXPECT_EQ(t.row_text(12), "done") << t.dump();
}

// rxvt-unicode with a scroll-back, narrowed to 20 columns, wraps the line
// afresh and pushes a line into the scroll-back, but reports the cursor at
// the new right edge of the line's first row (7;20); widened again, it joins
// the line one row lower and reports the cursor in the column it had (8;6),
// as a terminal that cuts its rows would. Nothing of the countdown is left,
// and the shell's next line comes right below the blanked one.
TEST_F(TerminalTest, CountdownThroughWidthChangesAsRxvtUnicodeMakesThem) {
  Terminal& t = open({.environment = {kPauseVariable}});
  t.prefill(screen_with({{6, "C:\\>pause 3"}}, {7, 1}));
  t.start(shell(R"("$PAUSE" 3; echo done)"));
  ASSERT_TRUE(t.wait_for_row(8, countdown(3), 5s)) << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  // Everything up one row, the text's tail on the row below, the cursor
  // at the edge.
  t.resize(25, 20, "\x1b[S\x1b[8;1Hds...\x1b[7;20H");
  ASSERT_TRUE(t.wait_for_row(7, countdown(2).substr(0, 20), 5s)) << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  // Everything down one row again, the line joined, the cursor in its
  // column.
  t.resize(25, 80, "\x1b[T\x1b[8;21Hds...\x1b[9;1H\x1b[K\x1b[8;6H");
  ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
  for (int r = 1; r <= t.rows(); ++r) {
    EXPECT_EQ(t.row_text(r).find("Paus"), std::string::npos) << t.dump();
    EXPECT_EQ(t.row_text(r).find("ds..."), std::string::npos) << t.dump();
  }
  EXPECT_EQ(t.row_text(6), "C:\\>pause 3") << t.dump();
  EXPECT_EQ(t.row_text(7), "") << t.dump();
  EXPECT_EQ(t.row_text(8), "done") << t.dump();
}

// A window so narrow that the text wraps over several rows, shrunk to three
// rows: the line found again would lie above the top, so the text window's
// first row takes it, and the run goes on to its normal end; the prompt's
// key stays for the shell.
TEST_F(TerminalTest, ANarrowWindowShrunkBelowTheText) {
  for (const bool prompt : {false, true}) {
    SCOPED_TRACE(prompt ? "prompt" : "countdown");
    Terminal& t =
        open({.rows = 10, .columns = 8, .environment = {kPauseVariable}});
    t.prefill(screen_with({{4, "C:\\>"}}, {5, 1}));
    t.start(shell(prompt ? R"("$PAUSE"; read -rn1 k; echo "[$k]")"
                         : R"("$PAUSE" 2; echo "[$?]")"));
    ASSERT_TRUE(t.wait_for_row(9, prompt ? "e..." : ".", 5s)) << t.dump();
    ASSERT_TRUE(t.wait_for_wait(5s));
    t.resize(3, 8);
    if (prompt) {
      t.pump(300ms);
      t.send("x");
    }
    ASSERT_EQ(t.wait_exit(8s), 0) << t.dump();
    const std::string all = t.row_text(1) + t.row_text(2) + t.row_text(3);
    EXPECT_NE(all.find(prompt ? "[x]" : "[0]"), std::string::npos) << t.dump();
  }
}

// The failure prompt ends at any key input, even one without a key text.
TEST_F(TerminalTest, FailurePromptEndsAtAnyKey) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  for (const Case& c :
       {Case{"Ctrl+Up", "\x1b[1;5A"}, Case{"Alt+Enter", "\x1b\r"}}) {
    SCOPED_TRACE(c.name);
    Terminal& t = open();
    t.prefill(screen_with({{9, "C:\\>pause 32768"}}, {10, 1}));
    t.start({PAUSE_BINARY, "32768"});
    ASSERT_TRUE(t.wait_for_row(14, testing_support::kReturnPrompt, 5s))
        << t.dump();
    ASSERT_TRUE(t.wait_for_wait(5s));
    t.send(c.bytes);
    EXPECT_EQ(t.wait_exit(3s), 1) << "the key did not end the failure prompt\n"
                                  << t.dump();
  }
}

}  // namespace
