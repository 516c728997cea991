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
// More than the type-ahead can ever hold, so it is empty afterwards.
constexpr int kKeysDiscarded = 127;

// Offsets just after each call, as the failure report shows them. Only the
// delay reading can fail on any input; the others are told apart all the same.
enum Offset : std::uint16_t {
  kAfterBlankLine = 0x0012,
  kAfterCursorRow = 0x0019,
  kAfterPlayTone = 0x0029,
  kAfterDelayValue = 0x0057,
  kAfterCountdownMove = 0x0071,
  kAfterCountdownText = 0x0080,
  kAfterCountdownWait = 0x008B,
  kAfterCountdownBlankMove = 0x00A2,
  kAfterCountdownBlanking = 0x00AE,
  kAfterTakeKey = 0x00BE,
  kAfterCountdownEnd = 0x00CD,
  kAfterPromptMove = 0x00D9,
  kAfterPromptText = 0x00E5,
  kAfterPromptWait = 0x00EA,
  kAfterPromptBlankMove = 0x00F6,
  kAfterPromptBlanking = 0x0102,
  kAfterPromptEnd = 0x0107,
};

}  // namespace

PauseCommand::PauseCommand(console::Console& console,
                           std::vector<std::string> arguments)
    : console_(console), arguments_(std::move(arguments)) {}

void PauseCommand::run() {
  at(kAfterBlankLine);
  console_.write_line("");
  at(kAfterCursorRow);
  const std::int16_t start_row = console_.cursor_row();
  at(kAfterPlayTone);
  console_.play_tone(kToneHz, kToneTicks);

  const std::string command_tail = read_command_tail(arguments_);
  if (!command_tail.empty() && command_tail != "0") {
    at(kAfterDelayValue);
    std::int16_t delay_seconds = delay_value(command_tail);
    if (delay_seconds > kDelayCap) delay_seconds = kDelayCap;

    for (std::int16_t seconds_left = delay_seconds; seconds_left >= 0;
         --seconds_left) {
      at(kAfterCountdownMove);
      console_.move_cursor(start_row, 1);
      at(kAfterCountdownText);
      console_.write_template(kCountdownTemplate, seconds_left);
      at(kAfterCountdownWait);
      console_.wait_seconds_or_key(1);
    }
    at(kAfterCountdownBlankMove);
    console_.move_cursor(start_row, 1);
    at(kAfterCountdownBlanking);
    console_.write_line(kBlanking);
    // Keys typed during the countdown are not meant for the next program.
    for (int i = 0; i < kKeysDiscarded; ++i) {
      at(kAfterTakeKey);
      if (console_.take_key().empty() && console_.drops_rest_at_end()) break;
    }
    at(kAfterCountdownEnd);
    ending::end_program();
  }

  at(kAfterPromptMove);
  console_.move_cursor(start_row, 1);
  at(kAfterPromptText);
  console_.write_text(kPrompt);
  at(kAfterPromptWait);
  console_.wait_for_key();
  at(kAfterPromptBlankMove);
  console_.move_cursor(start_row, 1);
  at(kAfterPromptBlanking);
  console_.write_line(kBlanking);
  // The key that ended the wait stays pending for the next reader.
  at(kAfterPromptEnd);
  ending::end_program();
}

}  // namespace command
