// Start-up and end on Windows: the console's control events and crashes;
// the command and its end sequence are frame/run_command's.
#include "frame/program.h"

#include <windows.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "console/windows/program_console.h"
#include "frame/report.h"
#include "frame/run_command.h"

namespace frame {

namespace {

// Runs on a thread of the system's. Ctrl-C and Ctrl-Break are keys: with
// processed input off Ctrl-C comes as a key record, and Ctrl-Break, which
// the console signals all the same, only ends a wait through the key-down
// of Ctrl. Closing the console, logging off and shutting down end the
// process once this returns: the console is given back first.
BOOL WINAPI on_control_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  console::give_back_everything();
  return FALSE;
}

// GetConsoleMode answers for a console handle only, so a file, a pipe and
// the null device (a character device too) are not the console.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetConsoleMode(handle, &mode);
}

// A crash gives the console back too, then goes on to the system's report.
LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
  console::give_back_everything();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int run_program(std::vector<std::string> arguments) {
  SetConsoleCtrlHandler(on_control_event, TRUE);
  SetUnhandledExceptionFilter(on_crash);

  // Decided once, for the whole run.
  const console::Streams streams{
      .input_is_console = is_console(GetStdHandle(STD_INPUT_HANDLE)),
      .output_is_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE))};

  const std::unique_ptr<console::SystemConsole> console =
      console::open_console(streams, no87_echo(std::getenv("NO87")));
  const Outcome outcome = run_command(*console, std::move(arguments));
  // A tone thread still inside the sound device must not have the device
  // torn down under it by the exit's clean-up: end without running it.
  if (console->tone_busy())
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(outcome.status));
  return outcome.status;
}

}  // namespace frame
