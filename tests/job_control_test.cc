// Job control's own state, without a terminal: the latch that other
// threads' changes go through across a stop and the end, and what a stop
// and a continue leave for the screen. The latch, once closed, stays closed
// in the process; gtest_discover_tests runs each test in a process of its
// own.
#include "console/posix/job_control.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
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

TEST(JobControlTest, TheLatchHoldsChangesWhileHandedBackAndClosesForGood) {
  Pipe speaker;
  ASSERT_TRUE(begin_change(WriteUndo::kSpeaker, speaker.fd(), "u"));
  end_change(WriteUndo::kSpeaker);

  suspend_terminal();
  EXPECT_EQ(speaker.taken(), "u") << "the change was not undone for a stop";
  EXPECT_FALSE(begin_change(WriteUndo::kSpeaker, speaker.fd(), "u"))
      << "a change began while the terminal was handed back";

  resume_terminal();
  ASSERT_TRUE(begin_change(WriteUndo::kSpeaker, speaker.fd(), "u"));
  end_change(WriteUndo::kSpeaker);

  give_back_everything();
  EXPECT_EQ(speaker.taken(), "u");
  EXPECT_FALSE(begin_change(WriteUndo::kSpeaker, speaker.fd(), "u"));
  // A continue after the give-back has begun opens nothing again.
  suspend_terminal();
  resume_terminal();
  EXPECT_FALSE(begin_change(WriteUndo::kSpeaker, speaker.fd(), "u"));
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
