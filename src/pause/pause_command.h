// The whole behaviour of the program: the blank line, the tone, then either a
// countdown or the key prompt, the blanking of the line and the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"

// The folder and the library are pause; the namespace cannot be, since
// POSIX's pause() (<unistd.h>) holds that name in the global namespace.
namespace command {

// Where a failing statement of the command is reported to have been: a code
// block and the offset just after the failing call.
struct CodeAddress {
  std::uint16_t block;
  std::uint16_t offset;
};

class PauseCommand {
 public:
  PauseCommand(console::Console& console, std::vector<std::string> arguments);

  // Runs the steps in order; ends with ending::end_program() or, when a step
  // fails, with ending::raise_failure(). Never returns.
  [[noreturn]] void run();

  // The statement in progress, for the failure report.
  CodeAddress statement_address() const { return {kCodeBlock, statement_}; }

  static constexpr std::uint16_t kCodeBlock = 0x1000;

 private:
  // Records the statement about to run, by the offset after its call.
  void begin_statement(std::uint16_t offset) { statement_ = offset; }

  console::Console& console_;
  std::vector<std::string> arguments_;
  std::uint16_t statement_ = 0;
};

}  // namespace command
