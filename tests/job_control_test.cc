// Job control's own state, without a terminal: the latch that other
// threads' changes go through across a stop and the end, and what a stop
// and a continue leave for the screen.
#include "console/posix/job_control.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <iterator>
#include <string>

#include "console/posix/give_back.h"
#include "console/posix/program_console.h"
#include "gtest/gtest.h"

namespace console {
namespace {

// A pipe that the undos and redos are written to, read back whole.
class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[1]; }
  std::string taken() {
    std::string bytes;
    char buffer[64];
    for (ssize_t got; (got = read(fds_[0], buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  int fds_[2]{-1, -1};
};

// The latch closes for good, so the case runs in a child process of its
// own; it ends with the number of the first step that went wrong.
TEST(JobControlTest, TheLatchHoldsChangesWhileHandedBackAndClosesForGood) {
  const char* const steps[] = {
      "",
      "a change could not begin at the start",
      "the change was not undone for a stop",
      "a change began while the terminal was handed back",
      "a change could not begin after the continue",
      "the change was not undone at the end",
      "a change began once the give-back had begun",
      "a continue after the give-back opened the latch again",
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Pipe speaker;
    const auto begins = [&] {
      const bool began = begin_change(WriteUndo::kSpeaker, speaker.fd(), "u");
      if (began) end_change(WriteUndo::kSpeaker);
      return began;
    };
    // A case run before in this process may have left the terminal handed
    // back: continued first.
    resume_terminal();
    if (!begins()) _exit(1);
    suspend_terminal();
    if (speaker.taken() != "u") _exit(2);
    if (begins()) _exit(3);
    resume_terminal();
    if (!begins()) _exit(4);
    give_back_everything();
    if (speaker.taken() != "u") _exit(5);
    if (begins()) _exit(6);
    suspend_terminal();
    resume_terminal();
    if (begins()) _exit(7);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int step = WEXITSTATUS(status);
  ASSERT_LT(step, static_cast<int>(std::size(steps)));
  EXPECT_EQ(step, 0) << steps[step];
}

// The line's undo takes the cursor below the text for a stop; its redo
// brings it back only where the stop did not stop.
TEST(JobControlTest, OnlyAStopThatDidNotStopRedoesTheLine) {
  for (const bool continued : {false, true}) {
    SCOPED_TRACE(continued ? "stopped and continued" : "not stopped");
    Pipe line;
    record_write_undo(WriteUndo::kLine, line.fd(), "\r\n", "back");
    take_line_left();
    suspend_terminal();
    EXPECT_EQ(line.taken(), "\r\n");
    after_stop(continued);
    EXPECT_EQ(line.taken(), continued ? "" : "back");
    EXPECT_EQ(take_line_left(), continued);
    forget_write_undo(WriteUndo::kLine);
  }
}

TEST(JobControlTest, AContinueLeavesTheLineAndHasItLookedForAgain) {
  sigset_t window_change;
  sigemptyset(&window_change);
  sigaddset(&window_change, SIGWINCH);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &window_change, nullptr), 0);
  take_continued();
  take_line_left();

  after_continue();
  EXPECT_TRUE(take_continued());
  EXPECT_FALSE(take_continued());
  EXPECT_TRUE(take_line_left());
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  ASSERT_EQ(sigismember(&pending, SIGWINCH), 1)
      << "the line is not looked for again";
  int taken = 0;
  EXPECT_EQ(sigwait(&window_change, &taken), 0);
}

}  // namespace
}  // namespace console
