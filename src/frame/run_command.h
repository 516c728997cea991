// The part of the run that every platform shares: the command on the
// console, the failure report, and the end sequence after either.
#pragma once

#include <string>
#include <vector>

#include "console/system_console.h"

namespace frame {

// How the command ended: its exit status, and the termination signal that
// ended it (0 for none), of which the process must then die.
struct Outcome {
  int status = 0;
  int signal_number = 0;
};

// Runs the pause command with the program's arguments; after a failure,
// writes the report and, where it asks for one, waits for a key. Every way
// out ends with the tone stopped and the console given back. A failure
// while reporting one is not reported again.
Outcome run_command(console::SystemConsole& console,
                    std::vector<std::string> arguments);

}  // namespace frame
