#include "frame/program.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <utility>

#include "console/posix_console.h"
#include "console/terminal_posix.h"
#include "console/tone_source_posix.h"
#include "console/wait_posix.h"
#include "frame/ending.h"
#include "frame/report.h"
#include "pause/pause_command.h"

namespace frame {

namespace {

constexpr int kFailureStatus = 1;

[[noreturn]] void die_of(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal_number);
  std::_Exit(128 + signal_number);
}

// A crash still silences the speaker and gives the terminal back, with
// async-signal-safe calls only, and then dies of its signal as it would have.
void on_crash(int signal_number) {
  console::emergency_silence_tone();
  console::emergency_restore_terminal();
  raise(signal_number);  // the handler was reset to the default on entry
}

void restore_terminal_on_crash() {
  struct sigaction action {};
  action.sa_handler = on_crash;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

int run_program(std::vector<std::string> arguments) {
  console::block_termination_signals();
  restore_terminal_on_crash();

  // Decided once, for the whole run.
  const console::PosixConsole::Streams streams{
      .input_is_terminal = isatty(STDIN_FILENO) == 1,
      .output_is_terminal = isatty(STDOUT_FILENO) == 1};

  const std::string echo = no87_echo(std::getenv("NO87"));
  if (!echo.empty()) console::FdSink(STDOUT_FILENO, streams.output_is_terminal).write(echo);

  console::PosixConsole console(streams);
  command::PauseCommand command(console, std::move(arguments));

  int status = 0;
  int signal_number = 0;
  try {
    command.run();
  } catch (const ProgramEnd&) {
  } catch (const Failure& failure) {
    status = kFailureStatus;
    try {
      // The tone may go on sounding while the report is written.
      console.write_report(failure_report(failure.message, command.statement_address()));
      console.stop_tone();
      if (console.report_asks_for_key()) console.ask_for_key(kReturnPrompt);
    } catch (const Terminated& terminated) {
      signal_number = terminated.signal_number;
    } catch (const ProgramEnd&) {
    } catch (const Failure&) {
      // A failure while reporting one is not reported again.
    }
  } catch (const Terminated& terminated) {
    signal_number = terminated.signal_number;
  }

  console.stop_tone();
  console.give_back();
  if (signal_number == 0) signal_number = console::pending_termination_signal();
  if (signal_number != 0) die_of(signal_number);
  // A tone thread still inside the sound library must not see that library's
  // exit-time clean-up run under it: end without running it.
  if (console.tone_busy()) std::_Exit(status);
  return status;
}

}  // namespace frame
