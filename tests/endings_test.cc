// Every way the built binary can end on a pseudo-terminal, with a real
// shell around it: after each, the shell's `stty -g` is what it was before,
// the cursor shows, and a key left pending is the shell's next key. Also the
// stops and continues on the way, and terminals that do not take output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_state.h"
#include "program_texts.h"
#include "row_names.h"
#include "terminal_harness.h"

namespace {

using e2e::Clock;
using e2e::Terminal;
using std::chrono::milliseconds;
using namespace std::chrono_literals;
using testing_support::countdown_text;
using testing_support::kReturnPrompt;

const std::string& kPrompt = testing_support::kPromptText;

const std::string kPauseVariable = std::string("PAUSE=") + PAUSE_BINARY;

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// The program under the shell, once it runs: a child of the shell that
// runs the binary; -1 before.
pid_t pause_of(pid_t shell) {
  std::ifstream children("/proc/" + std::to_string(shell) + "/task/" +
                         std::to_string(shell) + "/children");
  for (pid_t child = -1; children >> child;) {
    if (e2e::runs_the_program(child)) return child;
  }
  return -1;
}

bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // A zombie has ended; only its parent has not looked yet.
  return !text.empty() && text.find(") Z") == std::string::npos;
}

// What a step of a row does.
struct Step {
  enum Kind {
    kReady,       // the program is there and has written `text` (or anything)
    kKey,         // types `text`
    kSignal,      // sends `signal` to the program
    kGivenBack,   // the terminal is the shell's again: its modes, the cursor
    kTakenAgain,  // the program has the terminal again
    kShellSays,   // the shell wrote `text` on some row
  } kind;
  std::string text = {};
  int signal = 0;
};

struct Row {
  std::string name;
  std::string command;  // run by the shell in place of the program alone
  std::vector<Step> steps;
  std::string shell_reads;        // "[the key the shell read] status same"
  bool modes_as_at_start = true;  // false: the row itself changes them
  std::string never_shown = {};   // text that must never be on the screen
  // Why an emulator cannot run the row (skipped there), or "".
  std::string emulator_cannot = {};
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

Step ready(std::string text = {}) { return {Step::kReady, std::move(text)}; }
Step key(std::string bytes) { return {Step::kKey, std::move(bytes)}; }
Step send(int signal_number) { return {Step::kSignal, {}, signal_number}; }
Step given_back() { return {Step::kGivenBack}; }
Step taken_again() { return {Step::kTakenAgain}; }
Step shell_says(std::string text) {
  return {Step::kShellSays, std::move(text)};
}

std::string signal_name(int signal_number) {
  if (signal_number == SIGRTMIN) return "RTMIN";
  if (signal_number == SIGRTMAX) return "RTMAX";
  const char* name = sigabbrev_np(signal_number);
  return name != nullptr ? name : std::to_string(signal_number);
}

std::string result(const std::string& key, int status) {
  return "[" + key + "] " + std::to_string(status) + " same";
}

class EndingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Whatever started the tests may have ignored some of these; the
    // program keeps signals ignored at start, so give it the defaults.
    for (int s = 1; s < SIGRTMIN; ++s) {
      if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    }
  }

  // Runs the row in a shell on a fresh terminal and checks its end; each
  // table runs as EndingsRows, a test for each row.
  void run_row(const Row& row) {
    Terminal t({.environment = {kPauseVariable}});
    // The shell reads the key that was left pending, and compares modes.
    t.start({"/bin/bash", "-c",
             "ulimit -c 0; a=$(stty -g); " + row.command +
                 "\ns=$?; b=$(stty -g); read -rsn1 -t 0.5 k; "
                 "[ \"$a\" = \"$b\" ] && m=same || m=changed; echo \"[$k] $s "
                 "$m\""});
    pid_t program = -1;
    for (const Step& step : row.steps) {
      switch (step.kind) {
        case Step::kReady:
          ASSERT_TRUE(t.wait_until(
              [&] {
                program = pause_of(t.pid());
                return program > 0 &&
                       (step.text.empty() || screen_has(t, step.text));
              },
              5s))
              << "never ready\n"
              << t.dump();
          // A key that came before the wait had begun would not end it.
          t.pump(300ms);
          break;
        case Step::kKey:
          t.send(step.text);
          break;
        case Step::kSignal:
          ASSERT_GT(program, 0);
          kill(program, step.signal);
          break;
        case Step::kGivenBack:
          EXPECT_TRUE(t.wait_until(
              [&] {
                return same_modes(t.modes(), t.modes_at_start()) &&
                       t.cursor_visible();
              },
              3s))
              << "not given back while stopped\n"
              << t.dump();
          break;
        case Step::kTakenAgain:
          EXPECT_TRUE(t.wait_until(
              [&] { return (t.modes().c_lflag & (ICANON | ECHO)) == 0; }, 3s))
              << "not taken over again\n"
              << t.dump();
          t.pump(200ms);
          break;
        case Step::kShellSays:
          EXPECT_TRUE(
              t.wait_until([&] { return screen_has(t, step.text); }, 5s))
              << "the shell never said " << step.text << "\n"
              << t.dump();
          break;
      }
    }
    ASSERT_EQ(t.wait_exit(15s), 0) << t.dump();
    EXPECT_TRUE(screen_has(t, row.shell_reads))
        << "expected " << row.shell_reads << "\n"
        << t.dump();
    EXPECT_TRUE(t.cursor_visible()) << t.dump();
    if (!row.never_shown.empty()) {
      EXPECT_EQ(t.first([&](const e2e::Frame& f) {
        for (const auto& r : f.rows) {
          if (r.find(row.never_shown) != std::string::npos) return true;
        }
        return false;
      }),
                nullptr)
          << row.never_shown << " was on the screen";
    }
    if (row.modes_as_at_start) {
      EXPECT_TRUE(same_modes(t.modes(), t.modes_at_start()));
    }
  }

  static bool screen_has(const Terminal& t, const std::string& text) {
    for (int r = 1; r <= t.rows(); ++r) {
      if (t.row_text(r).find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Each row of a table as a test of its own: ctest runs them side by side.
class EndingsRows : public EndingsTest,
                    public ::testing::WithParamInterface<Row> {};

TEST_P(EndingsRows, Row) {
  if (e2e::kUnderEmulator && !GetParam().emulator_cannot.empty())
    GTEST_SKIP() << GetParam().emulator_cannot;
  run_row(GetParam());
}

std::vector<Row> normal_ends_and_the_failure_report() {
  return {
      {"countdown", R"("$PAUSE" 1)", {}, result("", 0)},
      {"prompt", R"("$PAUSE")", {ready(kPrompt), key("x")}, result("x", 0)},
      {"failure report",
       R"("$PAUSE" 32768)",
       {ready(kReturnPrompt), key("x")},
       result("", 1)},
  };
}
INSTANTIATE_TEST_SUITE_P(
    NormalEndsAndTheFailureReport, EndingsRows,
    ::testing::ValuesIn(normal_ends_and_the_failure_report()),
    testing_support::ByName());

// Every signal whose default action ends the process gives the terminal
// back and then ends the process by that very signal, but SIGPIPE.
std::vector<Row> each_fatal_signal() {
  std::vector<Row> rows;
  for (const int s : {SIGHUP,  SIGINT,    SIGQUIT,  SIGTERM,  SIGUSR1, SIGUSR2,
                      SIGALRM, SIGVTALRM, SIGPROF,  SIGIO,    SIGXCPU, SIGXFSZ,
                      SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX, SIGSEGV, SIGBUS,
                      SIGFPE,  SIGILL,    SIGABRT,  SIGSYS,   SIGTRAP}) {
    rows.push_back({"signal " + signal_name(s),
                    R"("$PAUSE")",
                    {ready(kPrompt), send(s)},
                    result("", 128 + s)});
    if (s >= SIGRTMIN) rows.back().emulator_cannot = e2e::kQemuRealTimeSignals;
  }
  // SIGPIPE alone is ignored, so that a closed pipe only loses output: the
  // prompt goes on and its key ends it.
  rows.push_back({"signal PIPE",
                  R"("$PAUSE")",
                  {ready(kPrompt), send(SIGPIPE), key("x")},
                  result("x", 0)});
  return rows;
}
INSTANTIATE_TEST_SUITE_P(EachFatalSignal, EndingsRows,
                         ::testing::ValuesIn(each_fatal_signal()),
                         testing_support::ByName());

// Until `when` passes, without giving up the processor: a sleep would end
// tens of microseconds late.
void spin_until(Clock::time_point when) {
  while (Clock::now() < when) {
  }
}

// A Ctrl-C typed right after the key that ends the prompt lands somewhere in
// the end: a key while the run's modes hold, or the interrupt once they are
// back, when the kernel drops the output it has not passed on yet. Either
// way the cursor shows and the modes are as found.
TEST_F(EndingsTest, CtrlCRightAfterTheLastKey) {
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE(trial);
    Terminal t;
    t.start({PAUSE_BINARY});
    ASSERT_TRUE(t.wait_until([&] { return !t.cursor_visible(); }, 5s));
    ASSERT_TRUE(t.wait_for_wait(5s));
    t.send("x");
    // From at once to 0.8 ms later.
    spin_until(Clock::now() + std::chrono::microseconds(trial * 8));
    t.send("\x03");
    const int status = t.wait_exit(5s);
    EXPECT_TRUE(status == 0 || status == 128 + SIGINT) << status;
    EXPECT_TRUE(t.cursor_visible()) << "the cursor was left hidden\n"
                                    << t.dump();
    EXPECT_TRUE(same_modes(t.modes(), t.modes_at_start()));
  }
}

// A termination signal that comes after the last wait, while the end is
// under way: held back until all is given back, and then the process dies
// of it. Sent as soon as the cursor shows again; where the process was seen
// to hold it back, it must die of it.
TEST_F(EndingsTest, ASignalDuringTheEndIsNotDropped) {
  int held_back = 0;
  for (int trial = 0; trial < 100; ++trial) {
    SCOPED_TRACE(trial);
    Terminal t;
    t.start({PAUSE_BINARY});
    ASSERT_TRUE(t.wait_until([&] { return !t.cursor_visible(); }, 5s));
    ASSERT_TRUE(t.wait_for_wait(5s));
    t.send("x");
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_visible(); }, 5s));
    t.signal(SIGTERM);
    const bool held = e2e::holds_back(t.pid(), SIGTERM);
    const int status = t.wait_exit(5s);
    if (held) {
      ++held_back;
      EXPECT_EQ(status, 128 + SIGTERM) << "held back, then dropped";
    } else {
      EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
    }
  }
  RecordProperty("held_back", held_back);
}

// The terminal closes while an answer to the cursor-position request is
// still owed: during the request at start, or at the end, where an answer
// still owed is waited for. A hung-up terminal is always readable and has
// nothing to read: the program must not spin on it, nor hold SIGHUP back.
TEST_F(EndingsTest, AHangUpWhileAnAnswerIsOwed) {
  struct Case {
    const char* name;
    bool at_the_end;  // else during the request at start
  };
  for (const Case c :
       {Case{"during the request", false}, Case{"at the end", true}}) {
    SCOPED_TRACE(c.name);
    Terminal t({.reply_delay = 3000ms});
    t.start({PAUSE_BINARY});
    ASSERT_TRUE(t.wait_until([&] { return t.cursor_replies() >= 1; }, 5s));
    if (c.at_the_end) {
      ASSERT_TRUE(t.wait_until([&] { return screen_has(t, kPrompt); }, 5s));
      ASSERT_TRUE(t.wait_for_wait(5s));
      t.send("x");
    }
    const auto closed = Clock::now();
    t.hang_up();
    EXPECT_EQ(t.wait_exit_unread(5s), 128 + SIGHUP);
    EXPECT_LT(Clock::now() - closed, 600ms) << "SIGHUP was held back";
    EXPECT_LT(t.cpu_seconds(), 0.25) << "spun on the hung-up terminal";
  }
}

// The signals that the program meets through what it does: a file size
// limit on redirected output, an alarm set before the exec.
std::vector<Row> signals_from_what_the_program_does() {
  return {
      {"file size limit",
       R"(f=$(mktemp); (ulimit -f 0; exec "$PAUSE" 2 >"$f"); s=$?; rm -f "$f"; (exit $s))",
       {},
       result("", 128 + SIGXFSZ)},
      {"alarm inherited",
       R"(perl -e 'alarm 1; exec @ARGV' "$PAUSE" 5)",
       {},
       result("", 128 + SIGALRM)},
  };
}
INSTANTIATE_TEST_SUITE_P(
    SignalsFromWhatTheProgramDoes, EndingsRows,
    ::testing::ValuesIn(signals_from_what_the_program_does()),
    testing_support::ByName());

// Stopped in a shell with job control and brought back with fg: the shell
// has its terminal while the program is stopped, and the program takes it
// over again after, with the key that ends the prompt left for the shell.
std::vector<Row> stop_and_continue_under_job_control() {
  std::vector<Row> rows;
  for (const int s : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    rows.push_back(
        {"stopped by " + signal_name(s),
         "set -m; \"$PAUSE\"; [ \"$a\" = \"$(stty -g)\" ] && echo given back; "
         "sleep 1; fg >/dev/null",
         {ready(kPrompt), send(s), shell_says("given back"), given_back(),
          taken_again(), key("x")},
         result("x", 0)});
  }
  // What the user sets while the program is stopped is what its end puts
  // back ("same" compares with the modes set then).
  rows.push_back({"stty while stopped",
                  "set -m; \"$PAUSE\"; stty -echoctl; a=$(stty -g); sleep 0.5; "
                  "fg >/dev/null",
                  {ready(kPrompt), send(SIGTSTP), shell_says("Stopped"),
                   taken_again(), key("x")},
                  result("x", 0),
                  false});
  rows.push_back({"started in the background, then fg",
                  "set -m; \"$PAUSE\" & sleep 0.5; fg >/dev/null",
                  {ready(kPrompt), taken_again(), key("x")},
                  result("x", 0)});
  rows.push_back({"countdown started in the background, then fg",
                  "set -m; \"$PAUSE\" 2 & sleep 0.5; fg >/dev/null",
                  {ready("Pausing"), taken_again(), key("x")},
                  // The key cuts a second short and is discarded after.
                  result("", 0)});
  return rows;
}
INSTANTIATE_TEST_SUITE_P(
    StopAndContinueUnderJobControl, EndingsRows,
    ::testing::ValuesIn(stop_and_continue_under_job_control()),
    testing_support::ByName());

// In an interactive shell with job control, whose line editor has its own
// modes while it reads a line (bash's readline is not canonical and does not
// echo; dash reads in the terminal's canonical mode). Started in the
// background, the program draws nothing there; brought forward with fg it
// takes the terminal over, and a key ends the prompt and is the shell's
// next. Stopped by SIGSTOP (which cannot be caught) and continued in the
// background, it leaves the terminal as the shell had it.
struct ShellRow {
  std::string name;
  std::vector<std::string> shell;
  bool started_behind;  // else: started in front, stopped and continued
  std::string term = "TERM=xterm-256color";
};

class InteractiveShellRows : public EndingsTest,
                             public ::testing::WithParamInterface<ShellRow> {};

TEST_P(InteractiveShellRows, Row) {
  const ShellRow& c = GetParam();
  Terminal t({.environment = {kPauseVariable, "PS1=$ ", "HISTFILE=/dev/null",
                              c.term}});
  t.start(c.shell);
  const auto prompts = [&](int count) {
    return t.wait_until(
        [&] {
          int seen = 0;
          for (int r = 1; r <= t.rows(); ++r) {
            if (t.row_text(r).starts_with("$")) ++seen;
          }
          return seen >= count;
        },
        5s);
  };
  ASSERT_TRUE(prompts(1)) << t.dump();
  pid_t program = -1;
  const auto started = [&] {
    return t.wait_until([&] { return (program = pause_of(t.pid())) > 0; }, 5s);
  };
  const auto ended = [&] {
    return t.wait_until([&] { return !running(program); }, 5s);
  };
  if (c.started_behind) {
    t.send("\"$PAUSE\" &\r");
    ASSERT_TRUE(started());
    ASSERT_TRUE(prompts(2)) << t.dump();
    t.pump(500ms);
    EXPECT_FALSE(screen_has(t, kPrompt)) << "drawn in the background\n"
                                         << t.dump();
    t.send("fg\r");
    EXPECT_TRUE(t.wait_until(
        [&] { return (t.modes().c_lflag & (ICANON | ECHO)) == 0; }, 5s))
        << "not taken over in the foreground\n"
        << t.dump();
    // Drawn once in front, where the shell left the cursor: on the line
    // below the shell's own for the job it brought forward.
    EXPECT_TRUE(t.wait_until([&] { return screen_has(t, kPrompt); }, 5s))
        << t.dump();
    int fg_row = 0, prompt_row = 0;
    for (int r = 1; r <= t.rows(); ++r) {
      if (t.row_text(r) == "$ fg") fg_row = r;
      if (t.row_text(r).find(kPrompt) != std::string::npos) prompt_row = r;
    }
    EXPECT_TRUE(prompt_row > fg_row && prompt_row <= fg_row + 3) << t.dump();
    // Hidden while it runs, as in front from the start.
    if (c.term != "TERM=dumb") {
      EXPECT_FALSE(t.cursor_visible());
    }
    // It has waited all along: a key sent now could come before the wait
    // looks afresh at what is pending.
    t.pump(200ms);
    ASSERT_TRUE(t.wait_until([&] { return e2e::in_a_wait(program); }, 5s));
    t.send("x");
    EXPECT_TRUE(ended()) << "the key did not end the prompt\n" << t.dump();
    // The key is the shell's: with Enter it runs as a command.
    t.send("\r");
    EXPECT_TRUE(t.wait_until([&] { return screen_has(t, "x: "); }, 5s))
        << t.dump();
  } else {
    t.send("\"$PAUSE\" 2\r");
    ASSERT_TRUE(started());
    ASSERT_TRUE(t.wait_until([&] { return e2e::in_a_wait(program); }, 5s));
    kill(program, SIGSTOP);
    ASSERT_TRUE(prompts(2)) << t.dump();
    kill(program, SIGCONT);
    EXPECT_TRUE(t.wait_until([&] { return !running(program); }, 5s))
        << t.dump();
    t.pump(200ms);
    EXPECT_TRUE(same_modes(t.modes(), t.modes_at_start()))
        << "the terminal was left in the run's modes";
    EXPECT_TRUE(t.cursor_visible());
  }
}

std::vector<ShellRow> interactive_shells() {
  return {
      {"bash, started behind, fg",
       {"/bin/bash", "--norc", "--noprofile", "-i"},
       true},
      {"dash, started behind, fg", {"/bin/dash", "-i"}, true},
      // No escape sequences: the line is the one the cursor is on.
      {"dash, TERM=dumb, started behind, fg",
       {"/bin/dash", "-i"},
       true,
       "TERM=dumb"},
      {"dash, SIGSTOP, SIGCONT", {"/bin/dash", "-i"}, false},
  };
}
INSTANTIATE_TEST_SUITE_P(JobControlInInteractiveShells, InteractiveShellRows,
                         ::testing::ValuesIn(interactive_shells()),
                         testing_support::ByName());

// Stopped and brought back with fg: what the shell wrote meanwhile stays as
// it is, and the program goes on below it, where the terminal's cursor is.
TEST_F(EndingsTest, ContinuedBelowWhatTheShellWroteMeanwhile) {
  if (e2e::kUnderEmulator) GTEST_SKIP() << e2e::kQemuNoTiocgsid;
  struct Case {
    const char* name;
    std::string arguments;
    std::string shown;  // on view when the stop comes
  };
  const Case cases[] = {{"countdown", " 2", "Pausing for  2 seconds..."},
                        {"prompt", "", kPrompt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t({.environment = {kPauseVariable}});
    t.prefill("\x1b[9;1HC:\\>pause" + c.arguments + "\x1b[10;1H");
    t.start({"/bin/bash", "-c",
             "set -m; \"$PAUSE\"" + c.arguments +
                 "; echo while stopped; fg >/dev/null; echo done"});
    ASSERT_TRUE(t.wait_for_row(11, c.shown, 5s)) << t.dump();
    ASSERT_TRUE(t.wait_for_wait(5s));
    const pid_t program = pause_of(t.pid());
    ASSERT_GT(program, 0);
    kill(program, SIGTSTP);
    ASSERT_TRUE(
        t.wait_until([&] { return screen_has(t, "while stopped"); }, 5s))
        << t.dump();
    if (c.arguments.empty()) {
      ASSERT_TRUE(
          t.wait_until([&] { return (t.modes().c_lflag & ICANON) == 0; }, 5s));
      ASSERT_TRUE(t.wait_for_wait(5s));
      t.send("x");
    }
    ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
    int stopped_row = 0, while_row = 0, done_row = 0;
    for (int r = 1; r <= t.rows(); ++r) {
      if (t.row_text(r).find("Stopped") != std::string::npos) stopped_row = r;
      if (t.row_text(r) == "while stopped") while_row = r;
      if (t.row_text(r) == "done") done_row = r;
    }
    EXPECT_EQ(t.row_text(9), "C:\\>pause" + c.arguments) << t.dump();
    EXPECT_GT(stopped_row, 11) << "the shell's line was written over\n"
                               << t.dump();
    EXPECT_EQ(while_row, stopped_row + 1)
        << "the shell's line was written over\n"
        << t.dump();
    EXPECT_GT(done_row, while_row) << t.dump();
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_TRUE(same_modes(t.modes(), t.modes_at_start()));
  }
}

// Stopped and sent on in the background (bg): the countdown draws nothing
// meanwhile, so that it never moves the cursor from under the shell's user.
TEST_F(EndingsTest, NothingIsDrawnInTheBackgroundAfterAStop) {
  Terminal t({.environment = {kPauseVariable}});
  t.start(
      {"/bin/bash", "-c",
       R"(set -m; "$PAUSE" 3; bg >/dev/null; sleep 1.5; echo typed here; wait; echo done)"});
  ASSERT_TRUE(t.wait_until(
      [&] { return screen_has(t, "Pausing for  3 seconds..."); }, 5s))
      << t.dump();
  ASSERT_TRUE(t.wait_for_wait(5s));
  const pid_t program = pause_of(t.pid());
  ASSERT_GT(program, 0);
  kill(program, SIGTSTP);
  ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
  int typed_row = 0, done_row = 0;
  for (int r = 1; r <= t.rows(); ++r) {
    if (t.row_text(r) == "typed here") typed_row = r;
    if (t.row_text(r) == "done") done_row = r;
  }
  EXPECT_GT(typed_row, 0) << "the shell's line was written over\n" << t.dump();
  EXPECT_GT(done_row, typed_row) << t.dump();
  EXPECT_TRUE(t.cursor_visible());
  EXPECT_TRUE(same_modes(t.modes(), t.modes_at_start()));
}

// On a terminal that is not its controlling one no key can be handed back:
// the key that ends the prompt is left unread, also when the line is looked
// for again after a window change or a continue.
TEST_F(EndingsTest, TheKeyStaysWhereNoneCanBeHandedBack) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent while the prompt waits
    int rows;                  // the window's height then
  };
  const Case cases[] = {{"window changed", {SIGWINCH}, 30},
                        {"stopped and continued", {SIGSTOP, SIGCONT}, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t({.environment = {kPauseVariable}});
    t.start({"/bin/bash", "-c",
             R"(setsid -w "$PAUSE"; read -rsn1 -t 2 k; echo "[$k]")"});
    ASSERT_TRUE(t.wait_until([&] { return screen_has(t, kPrompt); }, 5s))
        << t.dump();
    const pid_t program = pause_of(t.pid());
    ASSERT_GT(program, 0);
    // In a session of its own: looked for by its id.
    const auto waiting = [&] { return e2e::in_a_wait(program); };
    ASSERT_TRUE(t.wait_until(waiting, 5s));
    // Nor is it sent the terminal's window changes: they are sent by hand.
    if (c.rows != t.rows()) t.resize(c.rows, 80);
    for (const int s : c.signals) {
      kill(program, s);
      t.pump(100ms);
    }
    ASSERT_TRUE(t.wait_until(waiting, 5s));
    t.send("x");
    ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
    EXPECT_TRUE(screen_has(t, "[x]")) << "the key was lost\n" << t.dump();
    EXPECT_TRUE(same_modes(t.modes(), t.modes_at_start()));
    EXPECT_TRUE(t.cursor_visible());
  }
}

// Without job control: SIGSTOP cannot be caught, but after SIGCONT the
// program has the terminal again; a stop signal that the kernel drops (an
// orphaned process group) leaves the program going on at once.
std::vector<Row> stop_and_continue_without_a_shell() {
  return {
      {"SIGSTOP, then SIGCONT",
       R"("$PAUSE")",
       {ready(kPrompt), send(SIGSTOP), send(SIGCONT), taken_again(), key("x")},
       result("x", 0)},
      {"SIGTSTP that does not stop",
       R"("$PAUSE")",
       {ready(kPrompt), send(SIGTSTP), taken_again(), key("x")},
       result("x", 0)},
  };
}
INSTANTIATE_TEST_SUITE_P(
    StopAndContinueWithoutAShell, EndingsRows,
    ::testing::ValuesIn(stop_and_continue_without_a_shell()),
    testing_support::ByName());

// A short stop inside a one-second wait does not move its end: the wait's
// deadline stays on the tick grid.
TEST_F(EndingsTest, AWaitKeepsItsDeadlineAcrossAStop) {
  Terminal t;
  t.start({PAUSE_BINARY, "1"});
  const auto counting = [&](int n) {
    return [n](const e2e::Frame& f) {
      for (const auto& row : f.rows) {
        if (row == countdown_text(n)) return true;
      }
      return false;
    };
  };
  ASSERT_TRUE(t.wait_until([&] { return t.first(counting(1)) != nullptr; }, 5s))
      << t.dump();
  t.pump(300ms);
  t.signal(SIGSTOP);
  t.pump(300ms);
  t.signal(SIGCONT);
  ASSERT_EQ(t.wait_exit(5s), 0) << t.dump();
  const e2e::Frame* one = t.first(counting(1));
  const e2e::Frame* zero = t.first(counting(0));
  ASSERT_TRUE(one && zero) << t.dump();
  const double second =
      std::chrono::duration<double>(zero->at - one->at).count();
  EXPECT_GT(second, 0.85);
  EXPECT_LT(second, 1.25) << "the stop lengthened the wait";
}

// Missing, unreadable and silent standard streams.
std::vector<Row> odd_standard_streams() {
  return {
      {"input closed, countdown", R"("$PAUSE" 1 <&-)", {}, result("", 0)},
      {"input closed, prompt",
       R"("$PAUSE" <&-)",
       {ready(kPrompt), key("x")},
       result("x", 0)},
      {"output closed",
       R"("$PAUSE" >&-)",
       {ready(), key("x")},
       result("x", 0),
       true,
       kPrompt},
      {"error output closed",
       R"("$PAUSE" 2>&-)",
       {ready(kPrompt), key("x")},
       result("x", 0)},
      {"output closed, input redirected",
       R"("$PAUSE" >&- </dev/null)",
       {ready(), key("x")},
       result("x", 0),
       true,
       kPrompt},
      {"input unreadable",
       R"("$PAUSE" 1 0>/dev/null)",
       {},
       result("", 0),
       true,
       "Device"},
      {"nohup", R"(nohup "$PAUSE" 1 >/dev/null 2>&1)", {}, result("", 0)},
      {"input silent and kept open",
       R"("$PAUSE" 1 < <(sleep 8))",
       {},
       result("", 0)},
  };
}
INSTANTIATE_TEST_SUITE_P(OddStandardStreams, EndingsRows,
                         ::testing::ValuesIn(odd_standard_streams()),
                         testing_support::ByName());

// A tight limit on descriptors, with standard input redirected: the
// keyboard is the one descriptor the run cannot do without, so it comes
// before the waits' own and the output's private copy. (Under 4 the loader
// cannot open the C library: the program never starts.)
std::vector<Row> few_descriptors_with_input_redirected() {
  std::vector<Row> rows;
  for (int limit = 4; limit <= 10; ++limit) {
    // Descriptors that the test's own runner leaves open are closed first.
    const std::string command =
        "(exec </dev/null 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n " +
        std::to_string(limit) + "; exec \"$PAUSE\"";
    rows.push_back({"prompt, limit " + std::to_string(limit),
                    command + ")",
                    {ready(kPrompt), key("x")},
                    result("x", 0)});
    // The key cuts a second short unseen; with input redirected, the keys
    // typed meanwhile stay for the shell. Where the waits or the output's
    // copy go without their descriptors (4 to 7), or not (10).
    if (limit != 4 && limit != 6 && limit != 7 && limit != 10) continue;
    rows.push_back({"countdown, limit " + std::to_string(limit),
                    command + " 1)",
                    {ready("Pausing"), key("x")},
                    result("x", 0),
                    true,
                    "seconds...x"});
  }
  return rows;
}
class FewDescriptorsRows : public EndingsRows {
 protected:
  void SetUp() override {
    // The sanitizers' run-time needs descriptors of its own.
    if (PAUSE_SANITIZED) GTEST_SKIP() << "not under the sanitizers";
    EndingsRows::SetUp();
  }
};
TEST_P(FewDescriptorsRows, Row) { run_row(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    FewDescriptorsWithInputRedirected, FewDescriptorsRows,
    ::testing::ValuesIn(few_descriptors_with_input_redirected()),
    testing_support::ByName());

// The output rows above never show a report; and the silent input does not
// hold the end up until its writer goes.
TEST_F(EndingsTest, SilentInputEndsWithTheCountdown) {
  Terminal t({.environment = {kPauseVariable}});
  t.start({"/bin/bash", "-c",
           R"("$PAUSE" 1 0>/dev/null < <(sleep 8); echo "[$?]")"});
  ASSERT_TRUE(t.wait_until(
      [&] { return t.row_text(3) == "[0]" || t.row_text(4) == "[0]"; }, 5s))
      << t.dump();
  EXPECT_LT(Clock::now() - t.started_at(), 4s);
  for (int r = 1; r <= t.rows(); ++r) {
    EXPECT_EQ(t.row_text(r).find("Device"), std::string::npos) << t.dump();
  }
}

// A terminal that takes no output: flow control (Ctrl-S) before the program
// takes the terminal over, or a terminal that does not read. A termination
// signal still ends the program at once, with the terminal given back.
TEST_F(EndingsTest, StalledTerminal) {
  {
    SCOPED_TRACE("Ctrl-S");
    Terminal t({.environment = {kPauseVariable, "NO87=echoed"}});
    t.start({"/bin/bash", "-c", R"(sleep 0.5; "$PAUSE" 5; echo "[$?]")"});
    t.send("\x13");  // XOFF: the terminal's output stops
    pid_t program = -1;
    ASSERT_TRUE(
        t.wait_until([&] { return (program = pause_of(t.pid())) > 0; }, 5s));
    t.pump(500ms);
    kill(program, SIGTERM);
    const auto sent = Clock::now();
    while (running(program) && Clock::now() - sent < 3s) t.pump(10ms);
    EXPECT_FALSE(running(program)) << "a blocked write kept SIGTERM out";
    t.send("\x11");  // XON
    EXPECT_TRUE(t.wait_until([&] { return screen_has(t, "[143]"); }, 5s))
        << t.dump();
    ASSERT_EQ(t.wait_exit(5s), 0);
    EXPECT_TRUE(same_modes(t.modes(), t.modes_at_start()));
  }
  {
    SCOPED_TRACE("a terminal that does not read");
    Terminal t({.environment = {"NO87=" + std::string(120'000, 'x')}});
    t.start({PAUSE_BINARY, "5"});
    // Nothing is read from here on: the terminal's buffer fills up.
    std::this_thread::sleep_for(700ms);
    t.signal(SIGTERM);
    EXPECT_EQ(t.wait_exit_unread(3s), 128 + SIGTERM)
        << "a blocked write kept SIGTERM out";
    EXPECT_TRUE(same_modes(t.modes(), t.modes_at_start()));
  }
}

// Descriptors left non-blocking by the caller: nothing is lost, not the
// echo that fills the terminal's buffer, nor the cursor query after it.
TEST_F(EndingsTest, NonBlockingTerminal) {
  Terminal t({.environment = {"NO87=" + std::string(100'000, 'x')},
              .nonblocking = true});
  t.start({PAUSE_BINARY, "1"});
  std::this_thread::sleep_for(300ms);  // the buffer fills meanwhile
  ASSERT_EQ(t.wait_exit(10s), 0) << t.dump();
  EXPECT_GE(t.cursor_replies(), 1) << "the cursor query was lost";
  const e2e::Frame* counting = t.first([](const e2e::Frame& f) {
    for (const auto& row : f.rows) {
      if (row == countdown_text(1)) return !f.cursor_visible;
    }
    return false;
  });
  EXPECT_NE(counting, nullptr) << "the countdown text was lost\n" << t.dump();
  // The echo's 100000 bytes fill 1250 rows of 80: all of them went through.
  EXPECT_GE(t.scrolls(), 1250 - 25);
  EXPECT_TRUE(t.cursor_visible());
}

}  // namespace
