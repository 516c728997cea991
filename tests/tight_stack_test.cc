// The program under a stack limit it only just runs in, stopped and
// continued in its first wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process_state.h"

namespace {

using namespace std::chrono_literals;

// With 16 to 18 KiB of stack the program runs, with a few hundred bytes to
// spare or a few thousand, as the address space falls at random. A stop's
// handler that ran on that stack died of SIGSEGV in 5 to 9 of these 96 runs,
// leaving the terminal in the run's modes; on a stack of its own, with every
// symbol bound at start, it never does.
TEST(TightStackTest, AStopUnderATightStackLimitIsTaken) {
  if (PAUSE_SANITIZED) GTEST_SKIP() << "the sanitizers need more stack";
  if (e2e::kUnderEmulator) GTEST_SKIP() << e2e::kQemuOwnStack;
  constexpr int kRounds = 8;
  constexpr int kAtOnce = 12;
  int died = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> runs;
    for (int i = 0; i < kAtOnce; ++i) {
      const std::string script = "ulimit -s " + std::to_string(16 + i % 3) +
                                 " && exec " + PAUSE_BINARY +
                                 " 1 </dev/null >/dev/null";
      const char* argv[] = {"/bin/bash", "-c", script.c_str(), nullptr};
      const char* envp[] = {nullptr};
      pid_t child = -1;
      ASSERT_EQ(posix_spawn(&child, argv[0], nullptr, nullptr,
                            const_cast<char* const*>(argv),
                            const_cast<char* const*>(envp)),
                0);
      runs.push_back(child);
    }
    std::this_thread::sleep_for(300ms);
    for (const pid_t run : runs) kill(run, SIGTSTP);
    std::this_thread::sleep_for(50ms);
    for (const pid_t run : runs) kill(run, SIGCONT);
    for (const pid_t run : runs) {
      int status = 0;
      while (waitpid(run, &status, WUNTRACED) == run && WIFSTOPPED(status))
        kill(run, SIGCONT);
      if (WIFSIGNALED(status)) {
        ++died;
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
    }
  }
  EXPECT_EQ(died, 0) << "runs of " << kRounds * kAtOnce << " died of a signal";
}

}  // namespace
