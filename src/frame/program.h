// The run-time frame: start-up, the failure report and the end sequence.
#pragma once

#include <string>
#include <vector>

namespace frame {

// Runs the pause command with the program's arguments (argv[1..]) and
// returns the exit status: 0 at a normal end, 1 after a failure report.
// A termination signal during the run gives back what was taken over and
// then ends the process with that signal.
int run_program(std::vector<std::string> arguments);

}  // namespace frame
