// Start-up and end on Windows: the console's control events, the failure
// report and the end sequence.
#include <windows.h>

#include <cstdlib>
#include <utility>

#include "console/windows/console_undo.h"
#include "console/windows/windows_console.h"
#include "ending/ending.h"
#include "frame/program.h"
#include "frame/report.h"
#include "pause/pause_command.h"

namespace frame {

namespace {

constexpr int kFailureStatus = 1;

// Runs on a thread of the system's. Ctrl-C and Ctrl-Break are keys: with
// processed input off Ctrl-C comes as a key record, and Ctrl-Break, which
// the console signals all the same, only ends a wait through the key-down
// of Ctrl. Closing the console, logging off and shutting down end the
// process once this returns: the console is given back first.
BOOL WINAPI on_control_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  console::restore_console();
  return FALSE;
}

// A crash gives the console back too, then goes on to the system's report.
LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
  console::restore_console();
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

int run_program(std::vector<std::string> arguments) {
  SetConsoleCtrlHandler(on_control_event, TRUE);
  SetUnhandledExceptionFilter(on_crash);

  // Decided once, for the whole run.
  const console::WindowsConsole::Streams streams =
      console::WindowsConsole::find_streams();
  console::WindowsConsole console(streams);

  const std::string echo = no87_echo(std::getenv("NO87"));
  if (!echo.empty()) console.standard_output().write(echo);

  command::PauseCommand command(console, std::move(arguments));
  int status = 0;
  try {
    command.run();
  } catch (const ending::ProgramEnd&) {
  } catch (const ending::Failure& failure) {
    status = kFailureStatus;
    try {
      // The tone may go on sounding while the report is written.
      console.write_report(
          failure_report(failure.message, command.statement_address()));
      console.stop_tone();
      if (console.report_asks_for_key()) console.ask_for_key(kReturnPrompt);
    } catch (const ending::ProgramEnd&) {
    } catch (const ending::Failure&) {
      // A failure while reporting one is not reported again.
    }
  }

  console.stop_tone();
  console.give_back();
  // A tone thread still inside the sound device must not have the device
  // torn down under it by the exit's clean-up: end without running it.
  if (console.tone_busy())
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}

}  // namespace frame
