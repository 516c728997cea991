// Start-up and end on a POSIX system: the standard streams, the signals,
// the console, and dying of a termination signal; the command and its end
// sequence are frame/run_command's.
#include "frame/program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "console/posix/program_console.h"
#include "ending/ending.h"
#include "frame/report.h"
#include "frame/run_command.h"

namespace frame {

namespace {

// A standard stream that is not open at all is as if it led to /dev/null:
// else the first file opened would take its place, and the keyboard would
// be read as redirected input or the screen's bytes sent to it.
void open_missing_streams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened =
        open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int run_program(std::vector<std::string> arguments) {
  open_missing_streams();
  // Before any thread starts, so that every thread inherits the mask.
  console::block_termination_signals();
  console::ignore_closed_pipes();
  console::handle_crashes();
  console::handle_stop_and_continue();

  // Decided once, for the whole run.
  const console::Streams streams{
      .input_is_terminal = isatty(STDIN_FILENO) == 1,
      .output_is_terminal = isatty(STDOUT_FILENO) == 1};

  std::unique_ptr<console::SystemConsole> console;
  try {
    console = console::open_console(streams, no87_echo(std::getenv("NO87")));
  } catch (const ending::Terminated& terminated) {
    console::give_back_everything();
    console::die_of(terminated.signal_number);
  }

  Outcome outcome = run_command(*console, std::move(arguments));
  if (outcome.signal_number != 0) console::die_of(outcome.signal_number);
  // Everything is given back: a signal held back meanwhile, or one that
  // comes before the exit, ends the process as it would have.
  console::let_termination_signals_through();
  // A tone thread still inside the sound library must not see that library's
  // exit-time clean-up run under it: end without running it.
  if (console->tone_busy()) std::_Exit(outcome.status);
  return outcome.status;
}

}  // namespace frame
