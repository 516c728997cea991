#include "pause/pause_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/system_console.h"
#include "frame/run_command.h"
#include "program_texts.h"

namespace {

using testing_support::kBlanks;
using testing_support::kCountdownTemplate;
using testing_support::kPromptText;

// Records every call as one line; the screen is a fixed row. The failure
// report is kept whole, and its call recorded as "report".
class RecordingConsole final : public console::SystemConsole {
 public:
  std::vector<std::string> calls;
  std::int16_t row = 11;

  std::int16_t cursor_row() override {
    calls.push_back("cursor_row");
    return row;
  }
  void move_cursor(std::int16_t r, std::int16_t c) override {
    calls.push_back("move " + std::to_string(r) + "," + std::to_string(c));
  }
  void write_text(std::string_view text) override {
    calls.push_back("text [" + std::string(text) + "]");
  }
  void write_line(std::string_view text) override {
    calls.push_back("line [" + std::string(text) + "]");
  }
  void write_template(std::string_view templ, std::int16_t value) override {
    calls.push_back("template [" + std::string(templ) + "] " +
                    std::to_string(value));
  }
  void wait_seconds_or_key(std::int32_t seconds) override {
    calls.push_back("wait " + std::to_string(seconds));
  }
  void wait_for_key() override { calls.push_back("wait_for_key"); }
  std::string take_key() override {
    ++keys_taken;
    if (pending.empty()) return {};
    std::string key = pending.front();
    pending.erase(pending.begin());
    return key;
  }
  bool drops_rest_at_end() const override { return drops_rest; }
  void play_tone(std::int16_t hz, float ticks) override {
    calls.push_back("tone " + std::to_string(hz) + " " + std::to_string(ticks));
  }
  void stop_tone() override { calls.push_back("stop_tone"); }

  void write_report(std::string_view text) override {
    if (report.empty()) calls.push_back("report");
    report += text;
  }
  bool report_asks_for_key() const override { return false; }
  void take_any_key() override { calls.push_back("take_any_key"); }
  void give_back() override { calls.push_back("give_back"); }
  bool tone_busy() const override { return false; }

  int keys_taken = 0;
  std::vector<std::string> pending;  // keys typed ahead, for take_key
  bool drops_rest = false;
  std::string report;
};

struct Outcome {
  std::vector<std::string> calls;
  int keys_taken = 0;
  int status = 0;
  std::string report;  // empty at a normal end
};

// The command as the program runs it, with the program's own handling of
// how it ends.
Outcome run(std::vector<std::string> arguments,
            RecordingConsole console = RecordingConsole()) {
  const frame::Outcome ended =
      frame::run_command(console, std::move(arguments));
  EXPECT_EQ(ended.signal_number, 0);
  return {console.calls, console.keys_taken, ended.status, console.report};
}

const std::vector<std::string> kOpening = {"line []", "cursor_row",
                                           "tone 600 1.000000"};
// Every way out: the tone stopped, the console given back.
const std::vector<std::string> kEnd = {"stop_tone", "give_back"};

// The opening, `rest`, and the end.
std::vector<std::string> opening_then(std::vector<std::string> rest) {
  std::vector<std::string> all = kOpening;
  all.insert(all.end(), rest.begin(), rest.end());
  all.insert(all.end(), kEnd.begin(), kEnd.end());
  return all;
}

TEST(PauseCommandTest, PromptPathLeavesTheKeyPending) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {}, {"0"}, {"   0"}, {"", ""}, {"  "}}) {
    const Outcome outcome = run(arguments);
    EXPECT_EQ(
        outcome.calls,
        opening_then({"move 11,1", "text [" + kPromptText + "]", "wait_for_key",
                      "move 11,1", "line [" + kBlanks + "]"}));
    EXPECT_EQ(outcome.keys_taken, 0);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "");
  }
}

TEST(PauseCommandTest, CountdownShowsEachNumberThenBlanksAndDiscardsKeys) {
  const Outcome outcome = run({"2"});
  std::vector<std::string> expected = kOpening;
  for (int n : {2, 1, 0}) {
    expected.push_back("move 11,1");
    expected.push_back("template [" + kCountdownTemplate + "] " +
                       std::to_string(n));
    expected.push_back("wait 1");
  }
  expected.push_back("move 11,1");
  expected.push_back("line [" + kBlanks + "]");
  expected.insert(expected.end(), kEnd.begin(), kEnd.end());
  EXPECT_EQ(outcome.calls, expected);
  EXPECT_EQ(outcome.keys_taken, 127);
}

TEST(PauseCommandTest, DiscardingStopsEarlyOnlyWhereTheEndDropsTheRest) {
  struct Case {
    bool drops_rest;
    int pending;
    int taken;
  };
  const Case cases[] = {
      // A terminal: up to the first empty take; the end drops what comes.
      {true, 0, 1},
      {true, 3, 4},
      {true, 200, 127},
      // Redirected input: 127 single bytes, come what may.
      {false, 0, 127},
      {false, 3, 127},
  };
  for (const Case& c : cases) {
    RecordingConsole console;
    console.drops_rest = c.drops_rest;
    console.pending.assign(static_cast<std::size_t>(c.pending), "k");
    const Outcome outcome = run({"00"}, console);
    EXPECT_EQ(outcome.keys_taken, c.taken) << c.drops_rest << " " << c.pending;
  }
}

TEST(PauseCommandTest, CountdownLengths) {
  struct Case {
    std::vector<std::string> arguments;
    int texts;  // countdown texts, one wait each
    int first;  // the first number shown
  };
  const Case cases[] = {
      {{"00"}, 1, 0},
      {{"0 "}, 1, 0},
      {{"\t0"}, 1, 0},
      {{"-0"}, 1, 0},
      {{"abc"}, 1, 0},
      {{"0", "0"}, 1, 0},
      {{"99"}, 100, 99},
      // Capped at 99.
      {{"150"}, 100, 99},
      {{"32767"}, 100, 99},
      // Negative: no countdown at all.
      {{"-5"}, 0, 0},
      {{"-32768"}, 0, 0},
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(c.arguments);
    int texts = 0, waits = 0;
    std::string first;
    for (const std::string& call : outcome.calls) {
      if (call.starts_with("template")) {
        if (texts++ == 0) first = call.substr(call.rfind(' ') + 1);
      }
      if (call == "wait 1") ++waits;
    }
    EXPECT_EQ(texts, c.texts) << c.arguments[0];
    EXPECT_EQ(waits, c.texts) << c.arguments[0];
    if (c.texts > 0) {
      EXPECT_EQ(first, std::to_string(c.first)) << c.arguments[0];
    }
    const std::vector<std::string> last(outcome.calls.end() - 3,
                                        outcome.calls.end());
    EXPECT_EQ(last, (std::vector<std::string>{"line [" + kBlanks + "]", kEnd[0],
                                              kEnd[1]}))
        << c.arguments[0];
    EXPECT_EQ(outcome.keys_taken, 127) << c.arguments[0];
  }
}

// Both failures are raised by the one statement that reads the number: the
// same address follows the message.
TEST(PauseCommandTest, FailureComesRightAfterTheToneAndNamesItsStatement) {
  const std::string where = " in module QUARNDEL at address 1000:0057\r\n";
  const Outcome overflow = run({"32768"});
  EXPECT_EQ(overflow.report, "\r\nOverflow" + where);
  EXPECT_EQ(overflow.status, 1);
  EXPECT_EQ(overflow.calls, opening_then({"report", "stop_tone"}));
  EXPECT_EQ(overflow.keys_taken, 0);

  const Outcome mismatch = run({"1.5%"});
  EXPECT_EQ(mismatch.report, "\r\nType mismatch" + where);
  EXPECT_EQ(mismatch.status, 1);
}

}  // namespace
