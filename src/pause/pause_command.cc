#include "pause/pause_command.h"

#include <utility>

#include "ending/ending.h"
#include "pause/arguments.h"

namespace command {

namespace {

constexpr std::int16_t kToneHz = 600;
constexpr float kToneTicks = 1.0f;
constexpr std::int16_t kDelayCap = 99;
constexpr std::string_view kCountdownTemplate = "Pausing for ## seconds...";
constexpr std::string_view kPrompt = "Press any key to continue...";
// Covers the prompt exactly and the countdown text with three to spare.
constexpr std::string_view kBlanking = "                            ";
static_assert(kBlanking.size() == 28 && kPrompt.size() == 28);
// The takes after a countdown. A terminal's queue can hold far more keys,
// and the end drops what is left there (drops_rest_at_end); redirected input
// gives up at most this many bytes, and the rest stays for the next reader.
constexpr int kKeysDiscarded = 127;

// Each statement's place as the failure report shows it: the offset just
// after its call. Only the delay reading can fail on any input; the others
// are told apart all the same.
enum Offset : std::uint16_t {
  kBlankLine = 0x0012,
  kCursorRow = 0x0019,
  kPlayTone = 0x0029,
  kDelayValue = 0x0057,
  kCountdownMove = 0x0071,
  kCountdownText = 0x0080,
  kCountdownWait = 0x008B,
  kCountdownBlankMove = 0x00A2,
  kCountdownBlanking = 0x00AE,
  kTakeKey = 0x00BE,
  kCountdownEnd = 0x00CD,
  kPromptMove = 0x00D9,
  kPromptText = 0x00E5,
  kPromptWait = 0x00EA,
  kPromptBlankMove = 0x00F6,
  kPromptBlanking = 0x0102,
  kPromptEnd = 0x0107,
};

}  // namespace

PauseCommand::PauseCommand(console::Console& console,
                           std::vector<std::string> arguments)
    : console_(console), arguments_(std::move(arguments)) {}

void PauseCommand::run() {
  begin_statement(kBlankLine);
  console_.write_line("");
  begin_statement(kCursorRow);
  const std::int16_t start_row = console_.cursor_row();
  begin_statement(kPlayTone);
  console_.play_tone(kToneHz, kToneTicks);

  const std::string command_tail = read_command_tail(arguments_);
  if (!command_tail.empty() && command_tail != "0") {
    begin_statement(kDelayValue);
    std::int16_t delay_seconds = delay_value(command_tail);
    if (delay_seconds > kDelayCap) delay_seconds = kDelayCap;

    for (std::int16_t seconds_left = delay_seconds; seconds_left >= 0;
         --seconds_left) {
      begin_statement(kCountdownMove);
      console_.move_cursor(start_row, 1);
      begin_statement(kCountdownText);
      console_.write_template(kCountdownTemplate, seconds_left);
      begin_statement(kCountdownWait);
      console_.wait_seconds_or_key(1);
    }
    begin_statement(kCountdownBlankMove);
    console_.move_cursor(start_row, 1);
    begin_statement(kCountdownBlanking);
    console_.write_line(kBlanking);
    // Keys typed during the countdown are not meant for the next program.
    for (int i = 0; i < kKeysDiscarded; ++i) {
      begin_statement(kTakeKey);
      if (console_.take_key().empty() && console_.drops_rest_at_end()) break;
    }
    begin_statement(kCountdownEnd);
    ending::end_program();
  }

  begin_statement(kPromptMove);
  console_.move_cursor(start_row, 1);
  begin_statement(kPromptText);
  console_.write_text(kPrompt);
  begin_statement(kPromptWait);
  console_.wait_for_key();
  begin_statement(kPromptBlankMove);
  console_.move_cursor(start_row, 1);
  begin_statement(kPromptBlanking);
  console_.write_line(kBlanking);
  // The key that ended the wait stays pending for the next reader.
  begin_statement(kPromptEnd);
  ending::end_program();
}

}  // namespace command
