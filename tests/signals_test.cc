// Termination signals that land on a thread other than the main one, as
// the system's own threads may take them on macOS: the main thread still
// takes each, in its wait or at the end. Each case runs in a child process
// of its own, whose signal state it changes for good.
#include "console/posix/signals.h"

#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "console/posix/program_console.h"
#include "gtest/gtest.h"

namespace console {
namespace {

// Runs `body` in a child process, which ends with body's status; the
// child's wait status.
int in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// A thread like a library's, with `signal_number` unblocked in it alone,
// takes it: sent to that thread, as the kernel sends a signal to a thread
// that does not block it.
std::thread taken_on_a_helper_thread(int signal_number, int after_ms) {
  return std::thread([=] {
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    pthread_kill(pthread_self(), signal_number);
  });
}

class OtherThreadSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(OtherThreadSignalTest, EndsTheMainThreadsWait) {
  const int signal_number = GetParam();
  const int status = in_child([=] {
    block_termination_signals();
    catch_termination_signals();
    std::thread helper = taken_on_a_helper_thread(signal_number, 100);
    // As the select waiter sleeps; without the signal, to the timeout.
    const sigset_t mask = sleeping_mask();
    timespec timeout{5, 0};
    const int result = pselect(0, nullptr, nullptr, nullptr, &timeout, &mask);
    const int error = errno;
    helper.join();
    if (result != -1 || error != EINTR) return 1;  // slept on
    return take_caught_signal() == signal_number ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << (WEXITSTATUS(status) == 1 ? "the wait slept on" : "noted wrongly");
}

TEST_P(OtherThreadSignalTest, EndsTheProcessByItAtTheEnd) {
  // Outside every wait, held back on the main thread until everything is
  // given back; then it ends the process as it would have.
  const int signal_number = GetParam();
  const int status = in_child([=] {
    block_termination_signals();
    catch_termination_signals();
    taken_on_a_helper_thread(signal_number, 0).join();
    let_termination_signals_through();
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), signal_number);
}

INSTANTIATE_TEST_SUITE_P(Signals, OtherThreadSignalTest,
                         ::testing::Values(SIGTERM, SIGPROF
#ifdef SIGEMT
                                           ,
                                           SIGEMT
#endif
                                           ),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM   ? "Term"
                                              : info.param == SIGPROF ? "Prof"
                                                                      : "Emt");
                         });

}  // namespace
}  // namespace console
