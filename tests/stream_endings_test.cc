// The built binary without a terminal, under the conditions that scripts,
// CI and remote shells give it: standard input that cannot be read or says
// nothing, standard streams that are not open, descriptors run out, output
// left non-blocking. Each run has a deadline; a hang fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "program_texts.h"
#include "run_pause.h"

namespace {

using testing_support::countdown_text;
using testing_support::kBlanks;

using testing_support::PauseRun;
using testing_support::run_pause;
using testing_support::temp_path;

std::string countdown_stream(int n) {
  std::string bytes = "\r\n";
  for (int i = n; i >= 0; --i) bytes += countdown_text(i);
  return bytes + kBlanks + "\r\n";
}

// Closes every descriptor the child has inherited beyond the three streams.
void close_the_rest() {
  for (int fd = 3; fd < 1024; ++fd) close(fd);
}

// An input that cannot be read at all (as nohup leaves it: /dev/null
// write-only; or a directory) has no byte left: a normal end, no report.
// An input that is open but silent gives no key, at once.
TEST(StreamEndingsTest, InputsWithoutAByte) {
  const std::string fifo = temp_path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    int fd;
  };
  int silent[2];
  ASSERT_EQ(pipe(silent), 0);
  // A FIFO with no writer yet; blocking again once open, as a shell leaves it.
  const int no_writer = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  fcntl(no_writer, F_SETFL, 0);
  const Case cases[] = {
      {"write-only /dev/null", open("/dev/null", O_WRONLY)},
      {"a directory", open("/", O_RDONLY | O_DIRECTORY)},
      {"a pipe kept open", silent[0]},
      {"a FIFO with no writer", no_writer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.fd, 0);
    const PauseRun run = run_pause({.arguments = {"1"}, .input_fd = c.fd});
    EXPECT_EQ(run.output, countdown_stream(1));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.signal, 0);
    EXPECT_LT(run.seconds, 3.0);
    close(c.fd);
  }
  close(silent[1]);
  unlink(fifo.c_str());
}

// A standard stream that is not open at all is as if it led to /dev/null.
TEST(StreamEndingsTest, StreamsThatAreNotOpen) {
  const PauseRun no_input =
      run_pause({.arguments = {"1"}, .prepare = [] { close(0); }});
  EXPECT_EQ(no_input.status, 0);
  EXPECT_EQ(no_input.output, countdown_stream(1));
  EXPECT_LT(no_input.seconds, 3.0);

  const PauseRun no_error =
      run_pause({.arguments = {"1"}, .prepare = [] { close(2); }});
  EXPECT_EQ(no_error.status, 0);
  EXPECT_EQ(no_error.output, countdown_stream(1));

  const PauseRun no_output =
      run_pause({.arguments = {"1"}, .prepare = [] { close(1); }});
  EXPECT_EQ(no_output.status, 0);
  EXPECT_EQ(no_output.errors, "") << "the output went to the error stream";
}

// With no descriptors to spare for epoll, timerfd and signalfd, the waits
// still last their ticks and a termination signal still ends them.
TEST(StreamEndingsTest, FewDescriptors) {
  // The sanitizers' run-time needs descriptors of its own, and reports
  // nonsense without them.
  if (PAUSE_SANITIZED) GTEST_SKIP() << "not under the sanitizers";
  const auto four = [] {
    close_the_rest();
    const rlimit limit{4, 4};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
  const PauseRun run = run_pause({.arguments = {"1"}, .prepare = four});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, countdown_stream(1));
  EXPECT_GE(run.seconds, 1.85);
  EXPECT_LE(run.seconds, 2.6);

  const PauseRun terminated =
      run_pause({.arguments = {"5"}, .signal_after_ms = 300, .prepare = four});
  EXPECT_EQ(terminated.signal, SIGTERM);
  EXPECT_LT(terminated.seconds, 2.0);
}

// A pipe left non-blocking takes all of the output, however slowly it is
// read: EAGAIN is waited out, not taken for a refusal.
TEST(StreamEndingsTest, NonBlockingPipeTakesEverything) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(300));  // the pipe fills meanwhile
    char buffer[4096];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
      received.append(buffer, got);
  });
  const std::string value(100'000, 'x');
  const PauseRun run = run_pause({.arguments = {"-1"},
                                  .output_fd = fds[1],
                                  .environment = {"NO87=" + value}});
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(received.size(), value.size() + 2 + 2 + kBlanks.size() + 2);
  EXPECT_EQ(received, value + "\r\n\r\n" + kBlanks + "\r\n");
}

}  // namespace
