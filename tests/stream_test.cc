// The built binary with its output redirected: the exact byte streams, the
// exit status and the length of the waits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "program_texts.h"
#include "row_names.h"
#include "run_pause.h"

namespace {

using testing_support::countdown_text;
using testing_support::kBlanks;
using testing_support::kPromptText;
using testing_support::report_line;

using testing_support::PauseRun;
using testing_support::run_pause;
using testing_support::temp_path;

// Each row a test of its own: ctest runs them side by side.
struct CountdownCase {
  std::string name;  // the argument
  std::string bytes;
  double min_seconds, max_seconds;  // n + 1 waits of 18 ticks, generously
};
void PrintTo(const CountdownCase& c, std::ostream* out) { *out << c.name; }

std::vector<CountdownCase> countdown_streams() {
  std::string eleven;
  for (int n = 10; n >= 0; --n) eleven += countdown_text(n);
  return {
      {"1", "\r\n" + countdown_text(1) + countdown_text(0) + kBlanks + "\r\n",
       1.85, 2.5},
      {"2",
       "\r\n" + countdown_text(2) + countdown_text(1) + countdown_text(0) +
           "\r\n" + kBlanks + "\r\n",
       2.85, 3.5},
      {"10", "\r\n" + eleven + kBlanks + "\r\n", 10.6, 11.5},
  };
}

class CountdownStreams : public ::testing::TestWithParam<CountdownCase> {};
INSTANTIATE_TEST_SUITE_P(StreamTest, CountdownStreams,
                         ::testing::ValuesIn(countdown_streams()),
                         testing_support::ByName());

TEST_P(CountdownStreams, Seconds) {
  const CountdownCase& c = GetParam();
  const PauseRun run = run_pause({.arguments = {c.name}});
  EXPECT_EQ(run.output, c.bytes);
  EXPECT_EQ(run.status, 0);
  EXPECT_GE(run.seconds, c.min_seconds);
  EXPECT_LE(run.seconds, c.max_seconds);
}

TEST(StreamTest, PromptWithoutAKeyboardEndsAtOnce) {
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{}, {"0"}, {"  0"}}) {
    const PauseRun run = run_pause({.arguments = arguments});
    EXPECT_EQ(run.output, "\r\n" + kPromptText + kBlanks + "\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.seconds, 1.0);
  }
}

TEST(StreamTest, FailureReportsExitWithStatusOne) {
  struct Case {
    std::string argument, message;
  };
  const Case cases[] = {
      {"1e400", "Overflow"}, {"32768", "Overflow"}, {"1.5%", "Type mismatch"}};
  for (const Case& c : cases) {
    const PauseRun run = run_pause({.arguments = {c.argument}});
    EXPECT_EQ(run.output, "\r\n\r\n" + report_line(c.message) + "\r\n")
        << c.argument;
    EXPECT_EQ(run.status, 1) << c.argument;
    EXPECT_LT(run.seconds, 1.0);
  }
}

TEST(StreamTest, NegativeDelayEndsAtOnce) {
  const PauseRun run = run_pause({.arguments = {"-5"}});
  EXPECT_EQ(run.output, "\r\n" + kBlanks + "\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.seconds, 0.5);
}

TEST(StreamTest, No87IsEchoedFirst) {
  const PauseRun run =
      run_pause({.arguments = {"-1"}, .environment = {"NO87=  off"}});
  EXPECT_EQ(run.output, "off\r\n\r\n" + kBlanks + "\r\n");
  const PauseRun blank =
      run_pause({.arguments = {"-1"}, .environment = {"NO87=   "}});
  EXPECT_EQ(blank.output, "\r\n" + kBlanks + "\r\n");
}

TEST(StreamTest, InputFromAFileEndsAtItsEnd) {
  const std::string input = temp_path("in");
  std::ofstream(input) << "0123456789";
  const PauseRun run = run_pause({.arguments = {"-1"}, .input = input});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "\r\n" + kBlanks + "\r\n");
  unlink(input.c_str());
}

TEST(StreamTest, LostOutputIsNoFailure) {
  // A full device: every write fails.
  EXPECT_EQ(run_pause({.arguments = {"-1"}, .output = "/dev/full"}).status, 0);

  // A pipe nobody reads any more: no SIGPIPE death.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const PauseRun run = run_pause({.arguments = {"-1"}, .output_fd = fds[1]});
  close(fds[1]);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.signal, 0);
}

TEST(StreamTest, TerminationSignalEndsTheWait) {
  const PauseRun run = run_pause({.arguments = {"5"}, .signal_after_ms = 300});
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_LT(run.seconds, 2.0);

  // Keys are taken without waiting: a pipe that stays open and silent ends
  // the discarding at once, a normal end.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const PauseRun reading = run_pause({.arguments = {"-1"}, .input_fd = fds[0]});
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(reading.signal, 0);
  EXPECT_EQ(reading.status, 0);
  EXPECT_LT(reading.seconds, 2.0);
}

}  // namespace
