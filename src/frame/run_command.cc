/*
 * Runs the command and turns the ending it throws into an Outcome. The caught endings all fall
 * through to one stop and give-back, so the caller gets the signal number only after both.
 */
#include "frame/run_command.h"

#include <utility>

#include "ending/ending.h"
#include "frame/report.h"
#include "pause/pause_command.h"

namespace frame {

namespace {

constexpr int kFailureStatus = 1;

}  // namespace

Outcome run_command(console::SystemConsole& console,
                    std::vector<std::string> arguments) {
  // Declared outside the try, so the failure handler can still ask it for the statement address.
  command::PauseCommand command(console, std::move(arguments));
  Outcome outcome;
  try {
    command.run();
  } catch (const ending::ProgramEnd&) {
  } catch (const ending::Failure& failure) {
    // Set before reporting, so the status stays 1 even if the report is cut short.
    outcome.status = kFailureStatus;
    try {
      // The tone may go on sounding while the report is written.
      console.write_report(
          failure_report(failure.message, command.statement_address()));
      // Silenced before the key wait, which has no set length.
      console.stop_tone();
      if (console.report_asks_for_key()) {
        console.write_report("\r\n");
        console.write_report(kReturnPrompt);
        console.take_any_key();
        console.write_report("\r\n");
      }
    } catch (const ending::Terminated& terminated) {
      outcome.signal_number = terminated.signal_number;
    } catch (const ending::ProgramEnd&) {
    } catch (const ending::Failure&) {
      // A failure while reporting one is not reported again.
    }
  } catch (const ending::Terminated& terminated) {
    outcome.signal_number = terminated.signal_number;
  }

  console.stop_tone();
  console.give_back();
  return outcome;
}

}  // namespace frame
