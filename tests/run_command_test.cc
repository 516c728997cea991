#include "frame/run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ending/ending.h"
#include "program_texts.h"

namespace {

// Appended, not concatenated: g++ 12 at -O3 takes "[" + std::string for an
// overlapping copy (-Wrestrict).
std::string bracketed(std::string_view text) {
  std::string out = "[";
  out.append(text);
  out += ']';
  return out;
}

// Records the end sequence's calls, the texts written among them; a
// termination signal may arrive at the key wait.
class RecordingConsole final : public console::SystemConsole {
 public:
  bool asks_for_key = true;
  int signal_at_key = 0;
  std::vector<std::string> calls;

  std::int16_t cursor_row() override { return 11; }
  void move_cursor(std::int16_t, std::int16_t) override {}
  void write_text(std::string_view) override {}
  void write_line(std::string_view) override {}
  void write_template(std::string_view, std::int16_t) override {}
  void wait_seconds_or_key(std::int32_t) override {}
  void wait_for_key() override {}
  std::string take_key() override { return {}; }
  void play_tone(std::int16_t, float) override {}
  void stop_tone() override { calls.push_back("stop_tone"); }

  void write_report(std::string_view text) override {
    calls.push_back(bracketed(text));
  }
  bool report_asks_for_key() const override { return asks_for_key; }
  void take_any_key() override {
    calls.push_back("take_any_key");
    if (signal_at_key != 0) throw ending::Terminated{signal_at_key};
  }
  void give_back() override { calls.push_back("give_back"); }
  bool tone_busy() const override { return false; }
};

// The report, then the request for a key on a line of its own, once, the
// same on every platform; then the end.
TEST(RunCommandTest, TheFailureReportAndItsKey) {
  const std::string report =
      "[\r\nOverflow in module QUARNDEL at address 1000:0057\r\n]";
  const std::string prompt = bracketed(testing_support::kReturnPrompt);
  struct Case {
    const char* name;
    bool asks_for_key;
    int signal_at_key;
    std::vector<std::string> calls;
    frame::Outcome outcome;
  };
  const Case cases[] = {
      {"asks for a key",
       true,
       0,
       {report, "stop_tone", "[\r\n]", prompt, "take_any_key", "[\r\n]",
        "stop_tone", "give_back"},
       {1, 0}},
      {"redirected: no key",
       false,
       0,
       {report, "stop_tone", "stop_tone", "give_back"},
       {1, 0}},
      {"a signal at the key",
       true,
       15,
       {report, "stop_tone", "[\r\n]", prompt, "take_any_key", "stop_tone",
        "give_back"},
       {1, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingConsole console;
    console.asks_for_key = c.asks_for_key;
    console.signal_at_key = c.signal_at_key;
    const frame::Outcome outcome = frame::run_command(console, {"32768"});
    EXPECT_EQ(console.calls, c.calls);
    EXPECT_EQ(outcome.status, c.outcome.status);
    EXPECT_EQ(outcome.signal_number, c.outcome.signal_number);
  }
}

}  // namespace
