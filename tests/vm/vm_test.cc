// What the virtual machine's run left behind (boot.sh, guest.sh): the
// screens of its first virtual console, the cursor as the VGA card was told
// to draw it, the terminal modes, the times, and the PC speaker's recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "program_texts.h"
#include "tone_analysis.h"

namespace {

using testing_support::countdown_text;
using testing_support::kPromptText;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The guest's report: scenario -> label -> value, and the tone slots in the
// order they sounded.
struct Report {
  std::map<std::string, std::map<std::string, std::string>> results;
  std::vector<std::string> slots;

  const std::string& at(const std::string& scenario,
                        const std::string& label) const {
    static const std::string none;
    const auto found = results.find(scenario);
    if (found == results.end()) return none;
    const auto value = found->second.find(label);
    return value == found->second.end() ? none : value->second;
  }
};

Report read_report() {
  Report report;
  std::istringstream lines(read_file(VM_OUT "/results.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.ends_with('\r')) line.pop_back();  // the serial line's ends
    std::istringstream words(line);
    std::string scenario, label, value;
    words >> scenario >> label;
    std::getline(words >> std::ws, value);
    if (scenario == "TONE") {
      report.slots.push_back(label);
    } else if (!label.empty()) {
      report.results[scenario][label] = value;
    }
  }
  return report;
}

const Report& report() {
  static const Report the_report = read_report();
  return the_report;
}

// A /dev/vcsa dump, rows and columns counted from 1.
struct Screen {
  int rows = 0, columns = 0, cursor_row = 0, cursor_column = 0;
  std::vector<std::string> text;  // each row, trailing blanks dropped
  std::vector<std::string> attributes;

  std::string row(int r) const { return text.at(r - 1); }
  // The attribute of the cell at row r, column c.
  int attribute(int r, int c) const {
    return static_cast<unsigned char>(attributes.at(r - 1).at(c - 1));
  }
};

Screen parse_screen(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  Screen screen;
  if (bytes.size() < 4) return screen;
  screen.rows = static_cast<unsigned char>(bytes[0]);
  screen.columns = static_cast<unsigned char>(bytes[1]);
  screen.cursor_column = static_cast<unsigned char>(bytes[2]) + 1;
  screen.cursor_row = static_cast<unsigned char>(bytes[3]) + 1;
  if (bytes.size() < 4 + 2u * screen.rows * screen.columns) return screen;
  for (int r = 0; r < screen.rows; ++r) {
    std::string text, attributes;
    for (int c = 0; c < screen.columns; ++c) {
      const std::size_t cell = 4 + 2 * (r * screen.columns + c);
      text += bytes[cell];
      attributes += bytes[cell + 1];
    }
    text.erase(text.find_last_not_of(' ') + 1);
    screen.text.push_back(text);
    screen.attributes.push_back(attributes);
  }
  return screen;
}

Screen screen_at(const std::string& scenario, const std::string& moment) {
  return parse_screen(report().at(scenario, "screen-" + moment));
}

// The rows of a screen as a test expects them: all empty but those given.
std::vector<std::string> rows_with(std::map<int, std::string> given) {
  std::vector<std::string> rows(25);
  for (const auto& [row, text] : given) rows.at(row - 1) = text;
  return rows;
}

// Light grey on black, the console's default rendition.
constexpr int kPlainAttribute = 0x07;

TEST(VirtualConsoleScreen, CountdownStaysOnItsLineInTheMiddle) {
  // "$ pause 2" on row 9, the program started on row 10.
  for (const int value : {2, 1, 0}) {
    SCOPED_TRACE(value);
    const Screen screen = screen_at("middle", std::to_string(value));
    ASSERT_EQ(screen.rows, 25);
    ASSERT_EQ(screen.columns, 80);
    EXPECT_EQ(screen.text,
              rows_with({{9, "$ pause 2"}, {11, countdown_text(value)}}));
    EXPECT_EQ(screen.cursor_row, 11);
    EXPECT_EQ(screen.cursor_column, 26);
    // Written in the plain rendition, whatever colour was set before.
    for (int c = 1; c <= 25; ++c)
      EXPECT_EQ(screen.attribute(11, c), kPlainAttribute) << c;
    EXPECT_NE(screen.attribute(9, 1), kPlainAttribute);
  }
  const Screen end = screen_at("middle", "end");
  EXPECT_EQ(end.text, rows_with({{9, "$ pause 2"}}));
  EXPECT_EQ(end.cursor_row, 12);
  EXPECT_EQ(end.cursor_column, 1);
  for (int c = 1; c <= 28; ++c)
    EXPECT_EQ(end.attribute(11, c), kPlainAttribute) << c;
}

TEST(VirtualConsoleScreen, AtTheBottomRowTheWindowAboveItScrolls) {
  // Rows 1 to 23 "line 1".."line 23", the command on row 24, the cursor on
  // row 25: one scroll pending, one for the blank line, one at the end.
  auto lines_from = [](int first, std::map<int, std::string> rest) {
    for (int row = 1; first + row - 1 <= 23; ++row)
      rest[row] = "line " + std::to_string(first + row - 1);
    return rows_with(rest);
  };
  const Screen start = screen_at("bottom", "start");
  ASSERT_EQ(start.text, lines_from(1, {{24, "$ pause 1"}}));
  ASSERT_EQ(start.cursor_row, 25);
  for (const int value : {1, 0}) {
    SCOPED_TRACE(value);
    const Screen screen = screen_at("bottom", std::to_string(value));
    EXPECT_EQ(screen.text,
              lines_from(3, {{22, "$ pause 1"}, {24, countdown_text(value)}}));
    EXPECT_EQ(screen.cursor_row, 24);
    EXPECT_EQ(screen.cursor_column, 26);
  }
  const Screen end = screen_at("bottom", "end");
  EXPECT_EQ(end.text, lines_from(4, {{21, "$ pause 1"}}));
  EXPECT_EQ(end.cursor_row, 24);
  EXPECT_EQ(end.cursor_column, 1);
}

TEST(VirtualConsoleScreen, PromptIsBlankedAndItsKeyLeftForTheNextRead) {
  const Screen waiting = screen_at("prompt", "waiting");
  EXPECT_EQ(waiting.text, rows_with({{2, kPromptText}}));
  EXPECT_EQ(waiting.cursor_row, 2);
  EXPECT_EQ(waiting.cursor_column, 29);
  const Screen end = screen_at("prompt", "end");
  EXPECT_EQ(end.text, rows_with({}));
  EXPECT_EQ(end.cursor_row, 3);
  EXPECT_EQ(end.cursor_column, 1);
  EXPECT_EQ(report().at("prompt", "next-read"), "[a]");
}

// The cursor's start and end scan lines: the console hides it by putting
// the start below the end.
struct CursorShape {
  int start = -1, end = -1;
  bool shown() const { return (start & 0x1f) <= (end & 0x1f); }
};

CursorShape cursor_at(const std::string& scenario, const std::string& moment) {
  std::istringstream words(report().at(scenario, "cursor-" + moment));
  CursorShape shape;
  words >> std::hex >> shape.start >> shape.end;
  return shape;
}

TEST(VirtualConsoleScreen, CursorHiddenDuringTheRunAndShownAsBeforeAfter) {
  const CursorShape before = cursor_at("bottom", "start");
  ASSERT_TRUE(before.shown()) << before.start << " " << before.end;
  const struct {
    const char* scenario;
    const char* moment;
    bool shown;
  } cases[] = {
      {"middle", "2", false},  {"middle", "0", false},
      {"middle", "end", true}, {"bottom", "1", false},
      {"bottom", "end", true}, {"prompt", "waiting", false},
      {"prompt", "end", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.moment);
    const CursorShape shape = cursor_at(c.scenario, c.moment);
    EXPECT_EQ(shape.shown(), c.shown) << shape.start << " " << shape.end;
    if (c.shown) {
      EXPECT_EQ(shape.start, before.start);
      EXPECT_EQ(shape.end, before.end);
    }
  }
}

TEST(VirtualConsoleScreen, EveryEndGivesTheModesBack) {
  int runs = 0;
  for (const auto& [scenario, results] : report().results) {
    if (!results.contains("stty-before")) continue;
    SCOPED_TRACE(scenario);
    ++runs;
    EXPECT_FALSE(results.at("stty-before").empty());
    EXPECT_EQ(results.at("stty-after"), results.at("stty-before"));
    // A signal ends it as the signal would have.
    EXPECT_EQ(results.at("status"),
              scenario.ends_with("-signal") ? "143" : "0");
  }
  EXPECT_EQ(runs, 10);
}

// Start and end, in seconds of the guest's uptime.
double seconds_taken(const std::string& scenario) {
  std::istringstream words(report().at(scenario, "seconds"));
  double start = 0, end = 0;
  words >> start >> end;
  return end - start;
}

TEST(VirtualConsoleKeys, KeyCutsOneSecondAndIsTakenAway) {
  // pause 1 is two waits of 17 to 18 ticks (at least 1.87 s in all), the key
  // comes in the first: one full wait is left.
  const double taken = seconds_taken("key-cut");
  EXPECT_GE(taken, 0.93);
  EXPECT_LT(taken, 1.85);
  // A full countdown, for comparison.
  EXPECT_GE(seconds_taken("middle"), 2.8);
  EXPECT_EQ(report().at("key-cut", "next-read"), "[]");
}

// The recording, cut into runs of one pitch by the lengths of its half
// periods: the silences between tones are not in it.
struct Segment {
  enum Kind { kHighMarker, kLowMarker, kTone } kind;
  std::size_t begin = 0, end = 0;  // samples
  int half_periods = 0;
};

struct Recording {
  double rate = 0;
  std::vector<std::int16_t> samples;  // the first channel
  std::vector<Segment> runs;
  double ms(const Segment& run) const {
    return (run.end - run.begin) * 1e3 / rate;
  }
  double pitch(const Segment& run) const {
    const std::vector<std::int16_t> part(samples.begin() + run.begin,
                                         samples.begin() + run.end);
    return tone_analysis::peak_frequency(part, rate, 580, 620);
  }
};

std::uint32_t little_endian(const std::string& bytes, std::size_t at,
                            int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

Recording read_recording() {
  Recording recording;
  const std::string wav = read_file(VM_OUT "/speaker.wav");
  if (wav.size() < 44) return recording;
  const int channels = static_cast<int>(little_endian(wav, 22, 2));
  recording.rate = little_endian(wav, 24, 4);
  std::size_t data = 12;
  while (data + 8 <= wav.size() && wav.compare(data, 4, "data") != 0)
    data += 8 + little_endian(wav, data + 4, 4);
  const std::string frames = wav.substr(data + 8);
  const auto all = tone_analysis::samples_from_raw(frames);
  for (std::size_t i = 0; i < all.size(); i += channels)
    recording.samples.push_back(all[i]);

  // Half periods: 0.83 ms at 600 Hz, 0.5 ms for the low marker (1000 Hz),
  // 0.25 ms for the high one (2000 Hz). A tone's last half period may be cut
  // anywhere, and resampling leaves slivers at the joins: those, and runs of
  // one or two, go with the run before.
  const auto& s = recording.samples;
  const double per_ms = recording.rate / 1000;
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= s.size(); ++i) {
    if (i < s.size() && (s[i] > 0) == (s[i - 1] > 0)) continue;
    const double half_ms = (i - begin) / per_ms;
    const Segment::Kind kind = half_ms < 0.36   ? Segment::kHighMarker
                               : half_ms < 0.66 ? Segment::kLowMarker
                                                : Segment::kTone;
    auto& runs = recording.runs;
    if (!runs.empty() && (runs.back().kind == kind || half_ms < 0.14)) {
      runs.back().end = i;
      ++runs.back().half_periods;
    } else {
      if (!runs.empty() && runs.back().half_periods < 3 && runs.size() > 1) {
        runs[runs.size() - 2].end = runs.back().end;
        runs.pop_back();
      }
      if (!runs.empty() && runs.back().kind == kind) {
        runs.back().end = i;
        ++runs.back().half_periods;
      } else {
        runs.push_back({kind, begin, i, 1});
      }
    }
    begin = i;
  }
  auto& runs = recording.runs;
  if (runs.size() > 1 && runs.back().half_periods < 3) {
    runs[runs.size() - 2].end = runs.back().end;
    runs.pop_back();
  }
  return recording;
}

// The 600 Hz tones of each slot, in order.
struct Tones {
  Recording recording;
  std::map<std::string, std::vector<Segment>> by_slot;
  std::string problem;  // the recording does not match the slots
};

Tones read_tones() {
  Tones tones{read_recording(), {}, {}};
  const auto& slots = report().slots;
  std::size_t slot = 0;
  bool started = false;
  Segment::Kind marker = Segment::kHighMarker;
  for (const Segment& run : tones.recording.runs) {
    if (run.kind == Segment::kTone) {
      if (started) tones.by_slot[slots[slot]].push_back(run);
      continue;
    }
    if (started) ++slot;
    if (run.kind != marker || slot >= slots.size()) {
      tones.problem = "marker " + std::to_string(slot) + " out of place";
      break;
    }
    started = true;
    marker = marker == Segment::kHighMarker ? Segment::kLowMarker
                                            : Segment::kHighMarker;
  }
  if (tones.problem.empty() && slot + 1 != slots.size())
    tones.problem = std::to_string(slot + 1) + " markers recorded of " +
                    std::to_string(slots.size());
  return tones;
}

const Tones& tones() {
  static const Tones the_tones = read_tones();
  return the_tones;
}

// The tones of the slots called `name`, in ms and Hz.
struct Measured {
  double ms = 0, hz = 0;
};
std::vector<Measured> measured(const std::string& name) {
  std::vector<Measured> all;
  const auto found = tones().by_slot.find(name);
  if (found == tones().by_slot.end()) return all;
  for (const Segment& run : found->second)
    all.push_back({tones().recording.ms(run), tones().recording.pitch(run)});
  return all;
}

// The middle value of `field` over `tones`: one odd recording does not move
// it.
double median(const std::vector<Measured>& tones, double Measured::*field) {
  std::vector<double> values;
  for (const Measured& tone : tones) values.push_back(tone.*field);
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print(const std::string& name) {
  for (const Measured& tone : measured(name))
    std::printf("%-20s %7.2f ms %9.3f Hz\n", name.c_str(), tone.ms, tone.hz);
}

// The emulator's speaker sounds 600.23 Hz for divisor 1988 and 599.26 Hz
// for 1989. Tones of one length mostly record within 1.5 ms of each other,
// but the emulated processor is slow and shared: now and then one tone
// records up to 9 ms longer or shorter, and its pitch 0.06 Hz off. So the
// lengths are judged by their median, which one odd tone does not move;
// each tone only has to be near it. An uncut console tone (the kernel's
// 67 ms) records some 11 to 13 ms longer, a tone cut 10 ms in some 20 to 40
// ms shorter; an uncut speaker tone would sound until the program ends.
constexpr double kPitchToleranceHz = 0.25;
constexpr double kMedianToleranceMs = 1.5;  // the median of several tones
constexpr double kEachToneMs = 20;          // each tone, either way
constexpr double kUncutLongerMs = 4 * kMedianToleranceMs;

bool near_in_length(double ms, double reference_ms) {
  return std::abs(ms - reference_ms) <= kEachToneMs;
}

struct Source {
  const char* name;
  std::vector<const char*> full_tones;  // pause's, sounded to their end
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class ToneTest : public ::testing::TestWithParam<Source> {};

TEST_P(ToneTest, PitchAndLengthAsTheReference) {
  const std::string source = GetParam().name;
  ASSERT_EQ(tones().problem, "");
  const auto reference = measured(source + "-reference");
  ASSERT_GE(reference.size(), 4u);
  print(source + "-reference");
  const double hz = median(reference, &Measured::hz);
  const double ms = median(reference, &Measured::ms);
  // The tolerances hold the references themselves...
  for (const Measured& tone : reference) {
    EXPECT_NEAR(tone.hz, hz, kPitchToleranceHz);
    EXPECT_TRUE(near_in_length(tone.ms, ms)) << tone.ms << " beside " << ms;
  }
  // ...and tell a wrong pitch, and on the console a missing cut.
  print(source + "-wrong-pitch");
  for (const Measured& tone : measured(source + "-wrong-pitch"))
    EXPECT_GT(std::abs(tone.hz - hz), 2 * kPitchToleranceHz);
  print(source + "-uncut");
  const auto uncut = measured(source + "-uncut");
  if (!uncut.empty()) {
    EXPECT_GT(median(uncut, &Measured::ms) - ms, kUncutLongerMs);
  }

  std::vector<Measured> full;
  for (const char* scenario : GetParam().full_tones) {
    SCOPED_TRACE(scenario);
    print(scenario);
    const auto found = measured(scenario);
    EXPECT_FALSE(found.empty());
    for (const Measured& tone : found) {
      EXPECT_NEAR(tone.hz, hz, kPitchToleranceHz);
      EXPECT_TRUE(near_in_length(tone.ms, ms)) << tone.ms << " beside " << ms;
      full.push_back(tone);
    }
  }
  ASSERT_GE(full.size(), 3u);
  EXPECT_NEAR(median(full, &Measured::ms), ms, kMedianToleranceMs);
}

TEST_P(ToneTest, EveryEarlyEndCutsTheTone) {
  const std::string source = GetParam().name;
  ASSERT_EQ(tones().problem, "");
  const double full_ms = median(measured(source + "-reference"), &Measured::ms);
  ASSERT_GT(full_ms, 50);
  // pause -1 ends within some 15 ms on this slow processor, maybe before
  // the tone began.
  print(source + "-negative");
  for (const Measured& tone : measured(source + "-negative"))
    EXPECT_LT(tone.ms, 30);
  // SIGTERM 10 ms after the speaker started: cut well before the program's
  // own cut would end it, or the kernel's timer.
  print(source + "-signal");
  const auto signalled = measured(source + "-signal");
  ASSERT_EQ(signalled.size(), 1u);
  EXPECT_GT(signalled[0].ms, 5);
  EXPECT_LT(signalled[0].ms, full_ms - 10);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ToneTest,
    ::testing::Values(Source{"console",
                             {"middle", "bottom", "key-cut", "prompt",
                              "console-prompt"}},
                      Source{"speaker", {"speaker-prompt"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tone, EachSourceIsTheOneExpected) {
  // No event node for the speaker until evdev is loaded: the console's tone.
  EXPECT_EQ(report().at("console-prompt", "fds").find("/dev/input/"),
            std::string::npos)
      << report().at("console-prompt", "fds");
  EXPECT_NE(report().at("speaker-prompt", "fds").find("/dev/input/event"),
            std::string::npos)
      << report().at("speaker-prompt", "fds");
}

TEST(Tone, RecordingHoldsEverySlot) {
  ASSERT_GT(tones().recording.rate, 0);
  EXPECT_EQ(tones().problem, "");
  // One tone at most in each slot: none sounds twice, none runs into the
  // next.
  for (const auto& [slot, found] : tones().by_slot) {
    const auto count =
        std::count(report().slots.begin(), report().slots.end(), slot);
    EXPECT_LE(found.size(), static_cast<std::size_t>(count)) << slot;
  }
}

}  // namespace
