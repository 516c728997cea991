// The terminal modes' give-back, driven through a recording terminal: the
// calls it makes at the end, for a stop, from the background and at a
// continue.
#include "console/posix/give_back.h"

#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/posix/job_control.h"
#include "gtest/gtest.h"

namespace console {
namespace {

constexpr int kFd = 7;

// A terminal that keeps its modes and records every call made on it.
struct Recording {
  termios modes{};
  bool in_foreground = true;
  std::vector<std::string> calls;  // "set", "queued", in order
  std::vector<termios> set;        // the modes of each "set"
};
Recording* g_terminal = nullptr;

int fake_get(int, termios* modes) {
  *modes = g_terminal->modes;
  return 0;
}
int fake_set(int, const termios* modes) {
  g_terminal->calls.push_back("set");
  g_terminal->set.push_back(*modes);
  g_terminal->modes = *modes;
  return 0;
}
int fake_queued(int, int* bytes) {
  g_terminal->calls.push_back("queued");
  *bytes = 1;
  return 0;
}
pid_t fake_foreground(int) {
  return g_terminal->in_foreground ? getpgrp() : getpgrp() + 1;
}
constexpr TerminalCalls kFake{fake_get, fake_set, fake_queued, fake_foreground};

// A shell's modes for a job: canonical, echoing, signal and flow-control
// keys on.
termios shell_modes() {
  termios modes{};
  modes.c_iflag = ICRNL | IXON;
  modes.c_oflag = OPOST | ONLCR;
  modes.c_cflag = CS8 | CREAD;
  modes.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN;
  modes.c_cc[VINTR] = 3;
  modes.c_cc[VMIN] = 1;
  return modes;
}

bool same(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag ||
      a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag)
    return false;
  for (int i = 0; i < NCCS; ++i)
    if (a.c_cc[i] != b.c_cc[i]) return false;
  return true;
}

class GiveBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_terminal = &terminal_;
    use_terminal_calls(&kFake);
  }
  void TearDown() override {
    give_back_modes();
    use_terminal_calls(nullptr);
    g_terminal = nullptr;
  }

  // The program takes the terminal over with `found` on it.
  void take_over(const termios& found) {
    terminal_.modes = found;
    record_modes(kFd, found, terminal_.in_foreground);
    if (terminal_.in_foreground) terminal_.modes = run_modes(found);
    terminal_.calls.clear();
    terminal_.set.clear();
  }

  // What the calls since take_over() did: canonical input came back while
  // echo, signal and flow-control keys were still off, the queue was looked
  // at under those modes, and then `found` was set in full.
  void expect_put_back_in_two_steps(const termios& found) {
    ASSERT_EQ(terminal_.calls,
              (std::vector<std::string>{"set", "queued", "set"}));
    const termios& quiet = terminal_.set[0];
    EXPECT_NE(quiet.c_lflag & ICANON, 0u);
    EXPECT_EQ(quiet.c_lflag & (ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(quiet.c_iflag & IXON, 0u);
    // All else is as found: the replay is the found modes' own editing.
    EXPECT_EQ(quiet.c_iflag | IXON, found.c_iflag | IXON);
    EXPECT_EQ(quiet.c_lflag | ECHO | ECHONL | ISIG | IEXTEN,
              found.c_lflag | ECHO | ECHONL | ISIG | IEXTEN);
    EXPECT_TRUE(same(terminal_.set[1], found));
  }

  // What an end does first, under the run's modes: it looks at the queue
  // and asks for one byte more than is there (the fake always holds one),
  // so that the look which follows hands on the input still in flight.
  // Those two calls are then left out of what the end's checks see.
  void expect_input_in_flight_taken(const termios& found) {
    ASSERT_GE(terminal_.calls.size(), 2u);
    EXPECT_EQ(terminal_.calls[0], "queued");
    EXPECT_EQ(terminal_.calls[1], "set");
    termios asking = run_modes(found);
    asking.c_cc[VMIN] = 2;
    EXPECT_TRUE(same(terminal_.set[0], asking));
    terminal_.calls.erase(terminal_.calls.begin(), terminal_.calls.begin() + 2);
    terminal_.set.erase(terminal_.set.begin());
  }

  Recording terminal_;
};

#ifdef PENDIN
TEST_F(GiveBackTest, TheEndPutsCanonicalInputBackBeforeEchoAndSignalKeys) {
  take_over(shell_modes());
  give_back_modes();
  expect_input_in_flight_taken(shell_modes());
  expect_put_back_in_two_steps(shell_modes());

  // Given back once: nothing more at a second end.
  terminal_.calls.clear();
  give_back_modes();
  EXPECT_TRUE(terminal_.calls.empty());
}

TEST_F(GiveBackTest, AStopPutsBackInTwoStepsAndTheContinueTakesOverAgain) {
  take_over(shell_modes());
  suspend_terminal();
  expect_put_back_in_two_steps(shell_modes());
  EXPECT_TRUE(terminal_suspended());

  // Continued in the foreground: the run's modes in one step (canonical
  // input goes off, which replays nothing).
  terminal_.calls.clear();
  terminal_.set.clear();
  resume_terminal();
  ASSERT_EQ(terminal_.calls, std::vector<std::string>{"set"});
  EXPECT_TRUE(same(terminal_.set[0], run_modes(shell_modes())));
  EXPECT_TRUE(modes_in_effect());

  // And the end after it as at any end.
  terminal_.calls.clear();
  terminal_.set.clear();
  give_back_modes();
  expect_input_in_flight_taken(shell_modes());
  expect_put_back_in_two_steps(shell_modes());
}

TEST_F(GiveBackTest, TheModesLeftOnAStopInTheBackgroundGoBackInTwoSteps) {
  // A SIGSTOP left the run's modes on the terminal and the shell (dash)
  // kept none of its own: a continue in the background puts them back.
  take_over(shell_modes());
  terminal_.in_foreground = false;
  resume_terminal();
  expect_put_back_in_two_steps(shell_modes());
  EXPECT_TRUE(terminal_suspended());

  // Back in the foreground the continue takes the terminal over again.
  terminal_.in_foreground = true;
  terminal_.calls.clear();
  terminal_.set.clear();
  resume_terminal();
  ASSERT_EQ(terminal_.calls, std::vector<std::string>{"set"});
  EXPECT_TRUE(modes_in_effect());
}
#endif

TEST_F(GiveBackTest, ModesFoundNonCanonicalGoBackInOneStep) {
  // Nothing turns canonical input on, so nothing is replayed.
  termios raw = shell_modes();
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  take_over(raw);
  give_back_modes();
  expect_input_in_flight_taken(raw);
  ASSERT_EQ(terminal_.calls, std::vector<std::string>{"set"});
  EXPECT_TRUE(same(terminal_.set[0], raw));
}

TEST_F(GiveBackTest, NothingIsSetFromTheBackgroundOnceTheShellHasItsModes) {
  // Stopped in the background with the shell's own modes on the terminal:
  // they are not the program's to set.
  take_over(shell_modes());
  terminal_.in_foreground = false;
  terminal_.modes.c_lflag |= ECHOCTL;
  suspend_terminal();
  EXPECT_TRUE(terminal_.calls.empty());
}

}  // namespace
}  // namespace console
