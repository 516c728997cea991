// Runs the built binary as a script would, with its standard streams
// redirected, in a session of its own so that it has no controlling terminal
// and no keyboard. Every run has a deadline: a hang fails the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "test_files.h"

namespace testing_support {

struct PauseRun {
  std::string output;  // what went to standard output
  std::string errors;  // what went to standard error
  int status = -1;     // exit status, or -1 when a signal ended it
  int signal = 0;      // the signal that ended it
  double seconds = 0;
};

struct RunOptions {
  std::vector<std::string> arguments = {};
  std::string input = "/dev/null";
  int input_fd = -1;        // instead of a path: this descriptor
  std::string output = {};  // empty: a fresh file that is read back
  int output_fd = -1;       // instead of a path: this descriptor
  std::vector<std::string> environment = {};
  int signal_after_ms = -1;  // send SIGTERM this long after the start
  // Run in the child just before the exec, its streams in place: to close
  // them, or to set limits.
  std::function<void()> prepare = {};
};

PauseRun run_pause(const RunOptions& options);

}  // namespace testing_support
