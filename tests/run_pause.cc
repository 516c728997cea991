/*
 * Forks, redirects the child's three streams, executes the binary and polls for its end, then
 * gathers status, signal, time and captured text into a PauseRun. Standard output is read back
 * only when the caller gave neither a path nor a descriptor; standard error always is. A child
 * that cannot open a stream exits with 120, and one whose exec fails with 121, which callers see
 * as the run's status.
 */
#include "run_pause.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

PauseRun run_pause(const RunOptions& options) {
  const bool capture = options.output.empty() && options.output_fd < 0;
  const std::string out = capture ? temp_path("out") : options.output;
  const std::string err = temp_path("err");
  // Everything the child needs is built before the fork.
  std::vector<char*> argv{const_cast<char*>(PAUSE_BINARY)};
  for (const auto& a : options.arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child gets exactly these variables and inherits none from the test.
  std::vector<char*> envp;
  for (const auto& e : options.environment)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int in = options.input_fd >= 0
                       ? options.input_fd
                       : open(options.input.c_str(), O_RDONLY);
    const int out_fd =
        options.output_fd >= 0
            ? options.output_fd
            : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and buffered output copied from the test process.
    if (in < 0 || out_fd < 0 || err_fd < 0) _exit(120);
    dup2(in, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (options.prepare) options.prepare();
    execve(PAUSE_BINARY, argv.data(), envp.data());
    _exit(121);
  }
  if (options.signal_after_ms >= 0) {
    usleep(static_cast<useconds_t>(options.signal_after_ms) * 1000);
    // The child has not been reaped yet, so its pid cannot belong to another process.
    kill(child, SIGTERM);
  }
  int wstatus = 0;
  for (int waited_ms = 0; waitpid(child, &wstatus, WNOHANG) != child;
       waited_ms += 2) {
    // Counts sleeps of 2 ms, not clock time, so the real limit is somewhat over 30 seconds.
    if (waited_ms > 30'000) {
      kill(child, SIGKILL);
      waitpid(child, &wstatus, 0);
      ADD_FAILURE() << "pause did not end";
      break;
    }
    usleep(2000);
  }
  PauseRun run;
  run.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  if (capture) {
    run.output = read_file(out);
    unlink(out.c_str());
  }
  run.errors = read_file(err);
  unlink(err.c_str());
  return run;
}

}  // namespace testing_support
