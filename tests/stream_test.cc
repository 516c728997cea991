// The built binary with its output redirected: the exact byte streams, the
// exit status and the length of the waits. Each child runs in a session of
// its own, so it has no controlling terminal and no keyboard.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct PauseRun {
  std::string output;
  int status = -1;      // exit status, or -1 when killed
  int signal = 0;       // the signal that ended it
  double seconds = 0;
};

struct Options {
  std::vector<std::string> arguments = {};
  std::string input = "/dev/null";
  std::string output = {};             // empty: a fresh file that is read back
  int output_fd = -1;             // instead of a path: this descriptor
  std::vector<std::string> environment = {};
  int signal_after_ms = -1;       // send SIGTERM this long after the start
};

std::string temp_path(const std::string& stem) {
  return ::testing::TempDir() + stem + std::to_string(getpid()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

PauseRun run_pause(const Options& options) {
  const std::string file = options.output.empty() ? temp_path("out") : options.output;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int in = open(options.input.c_str(), O_RDONLY);
    const int out = options.output_fd >= 0
                        ? options.output_fd
                        : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    std::vector<char*> argv{const_cast<char*>(PAUSE_BINARY)};
    for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(PAUSE_BINARY, argv.data(), envp.data());
    _exit(121);
  }
  if (options.signal_after_ms >= 0) {
    usleep(static_cast<useconds_t>(options.signal_after_ms) * 1000);
    kill(child, SIGTERM);
  }
  // A hang fails the test instead of blocking the suite.
  int wstatus = 0;
  for (int waited_ms = 0;; waited_ms += 5) {
    if (waitpid(child, &wstatus, WNOHANG) == child) break;
    if (waited_ms > 30'000) {
      kill(child, SIGKILL);
      waitpid(child, &wstatus, 0);
      ADD_FAILURE() << "pause did not end";
      break;
    }
    usleep(5000);
  }
  PauseRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  if (options.output.empty() && options.output_fd < 0) {
    std::ifstream stream(file, std::ios::binary);
    std::stringstream bytes;
    bytes << stream.rdbuf();
    run.output = bytes.str();
    unlink(file.c_str());
  }
  return run;
}

const std::string kBlanks(28, ' ');

std::string text(int n) {
  std::string field = n < 10 ? " " + std::to_string(n) : std::to_string(n);
  return "Pausing for " + field + " seconds...";
}

TEST(StreamTest, CountdownStreams) {
  struct Case {
    std::string argument;
    std::string bytes;
    double min_seconds, max_seconds;  // n + 1 waits of 18 ticks, generously
  };
  std::string eleven;
  for (int n = 10; n >= 0; --n) eleven += text(n);
  const Case cases[] = {
      {"1", "\r\n" + text(1) + text(0) + kBlanks + "\r\n", 1.85, 2.5},
      {"2", "\r\n" + text(2) + text(1) + text(0) + "\r\n" + kBlanks + "\r\n", 2.85, 3.5},
      {"10", "\r\n" + eleven + kBlanks + "\r\n", 10.6, 11.5},
  };
  for (const Case& c : cases) {
    const PauseRun run = run_pause({.arguments = {c.argument}});
    EXPECT_EQ(run.output, c.bytes) << c.argument;
    EXPECT_EQ(run.status, 0) << c.argument;
    EXPECT_GE(run.seconds, c.min_seconds) << c.argument;
    EXPECT_LE(run.seconds, c.max_seconds) << c.argument;
  }
}

TEST(StreamTest, PromptWithoutAKeyboardEndsAtOnce) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"0"}, {"  0"}}) {
    const PauseRun run = run_pause({.arguments = arguments});
    EXPECT_EQ(run.output, "\r\nPress any key to continue..." + kBlanks + "\r\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.seconds, 1.0);
  }
}

TEST(StreamTest, FailureReportsExitWithStatusOne) {
  struct Case {
    std::string argument, message;
  };
  const Case cases[] = {{"1e400", "Overflow"}, {"32768", "Overflow"},
                        {"1.5%", "Type mismatch"}};
  for (const Case& c : cases) {
    const PauseRun run = run_pause({.arguments = {c.argument}});
    EXPECT_EQ(run.output, "\r\n\r\n" + c.message + " in module QUARNDEL at address 1000:0057\r\n")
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
  const PauseRun run = run_pause({.arguments = {"-1"}, .environment = {"NO87=  off"}});
  EXPECT_EQ(run.output, "off\r\n\r\n" + kBlanks + "\r\n");
  const PauseRun blank = run_pause({.arguments = {"-1"}, .environment = {"NO87=   "}});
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
}

}  // namespace
