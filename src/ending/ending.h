// The two ways the program ends. Neither returns to its caller: both throw,
// and frame::run_command catches the throw and runs the end sequence once;
// the platform's start-up then exits with its outcome. The give-back is
// explicit rather than left to destructors because a crash signal runs the
// same give-back from its handler, without unwinding the stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ending {

// Thrown by end_program(): the normal end, exit status 0.
struct ProgramEnd {};

// Thrown by raise_failure(): run_command writes the failure report for it.
struct Failure {
  std::string message;
};

// Thrown when a termination signal arrives during a wait: run_command gives
// back what the run took over, and the process then dies of that signal.
struct Terminated {
  int signal_number;
};

// Ends the program normally. Pending keys are left where they are.
[[noreturn]] void end_program();

// Ends the program with the failure report for `message` ("Overflow",
// "Type mismatch", "Illegal function call", ...).
[[noreturn]] void raise_failure(std::string_view message);

}  // namespace ending
