#include "console/cursor_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using console::Position;
using console::ReplySorter;

// "\033" is ESC; Shift+F3 sends the shape of a position report.
const std::string kShiftF3 = "\033[1;2R";
const std::string kSentinelAnswer = "\033[?1;2c";

struct Outcome {
  std::string keys;
  std::optional<Position> position;
  bool owed;
};

// A query: `pending` bytes typed before the requests, `reads` within the
// query's wait (all at time 0), its end at 300 ms, then `late` reads at
// their times, each followed by an expiry check, and a last check at
// `settle_ms`.
struct Script {
  std::string pending;
  std::vector<std::string> reads;
  std::vector<std::pair<int, std::string>> late = {};
  int settle_ms = 300;
};

Outcome run(const Script& script) {
  ReplySorter sorter;
  sorter.requests_sent(script.pending.size());
  Outcome out;
  out.keys += sorter.feed(script.pending, 0);
  for (const std::string& bytes : script.reads)
    out.keys += sorter.feed(bytes, 0);
  out.keys += sorter.end_of_query(300);
  for (const auto& [at, bytes] : script.late) {
    out.keys += sorter.feed(bytes, at);
    out.keys += sorter.expire(at);
  }
  out.keys += sorter.expire(script.settle_ms);
  out.position = sorter.position();
  out.owed = sorter.owed();
  return out;
}

// The same script with every read cut into single bytes.
Script byte_by_byte(const Script& script) {
  Script split = script;
  split.reads.clear();
  for (const std::string& bytes : script.reads) {
    for (const char ch : bytes) split.reads.emplace_back(1, ch);
  }
  return split;
}

TEST(ReplySorterTest, KeysAndAnswers) {
  struct Case {
    const char* name;
    Script script;
    std::string keys;
    std::optional<Position> position;
    bool owed;
  };
  const Case cases[] = {
      // Answered at once.
      {"both answers",
       {"", {"\033[12;40R" + kSentinelAnswer}},
       "",
       Position{12, 40},
       false},
      {"keys around the answers",
       {"", {"a\033[A\033[3;7Rb" + kSentinelAnswer + "c"}},
       "a\033[Ab"
       "c",
       Position{3, 7},
       false},
      // What was pending before the requests is keys, whatever it looks like.
      {"Shift+F3 typed before the requests",
       {kShiftF3 + "x", {"\033[5;1R" + kSentinelAnswer}},
       kShiftF3 + "x",
       Position{5, 1},
       false},
      // The reply is the last report before the sentinel's answer.
      {"Shift+F3 typed while the answers come",
       {"", {kShiftF3, "\033[5;1R", kSentinelAnswer}},
       kShiftF3,
       Position{5, 1},
       false},
      {"no position report, only the sentinel's answer",
       {"", {"x" + kSentinelAnswer}},
       "x",
       std::nullopt,
       false},
      // A terminal that ignores the sentinel request still has its report.
      {"no sentinel answer", {"", {"\033[3;4R"}}, "", Position{3, 4}, true},
      // Taking the reply out joins no bytes into a sequence of their own.
      {"reply between bytes that would join into an answer",
       {"", {kShiftF3 + "\033[?\033[5;1R6c"}},
       kShiftF3 + "\033[?6c",
       Position{5, 1},
       true},
      // No answer within the query's wait: both are owed, and dropped late.
      {"late answers",
       {"", {"k"}, {{600, "\033[10;1R" + kSentinelAnswer + "z"}}},
       "kz",
       Position{10, 1},
       false},
      {"late answers cut into pieces",
       {"", {}, {{600, "\033[1"}, {620, "0;1R\033["}, {640, "?6c"}}},
       "",
       Position{10, 1},
       false},
      // A key is a key: what could begin an answer is held only briefly.
      {"Esc while an answer is owed",
       {"", {}, {{400, "\033"}}, 449},
       "",
       std::nullopt,
       true},
      {"Esc, nothing follows",
       {"", {}, {{400, "\033"}}, 450},
       "\033",
       std::nullopt,
       true},
      {"Alt+[ and 1 2, nothing follows",
       {"", {}, {{400, "\033[12"}}, 460},
       "\033[12",
       std::nullopt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Script& script : {c.script, byte_by_byte(c.script)}) {
      const Outcome out = run(script);
      EXPECT_EQ(out.keys, c.keys);
      ASSERT_EQ(out.position.has_value(), c.position.has_value());
      if (c.position) {
        EXPECT_EQ(out.position->row, c.position->row);
        EXPECT_EQ(out.position->column, c.position->column);
      }
      EXPECT_EQ(out.owed, c.owed);
    }
  }
}

TEST(ReplySorterTest, HoldsOnlyWhatMayBeginAnAnswer) {
  ReplySorter sorter;
  sorter.requests_sent(0);
  EXPECT_EQ(sorter.end_of_query(300), "");
  EXPECT_FALSE(sorter.hold_until());
  EXPECT_EQ(sorter.feed("ab\033[", 400), "ab");
  EXPECT_EQ(sorter.hold_until(), 400 + ReplySorter::kHoldMs);
  // The rest comes: the hold starts again from it.
  EXPECT_EQ(sorter.feed("?", 430), "");
  EXPECT_EQ(sorter.hold_until(), 430 + ReplySorter::kHoldMs);
  EXPECT_EQ(sorter.give_up(), "\033[?");
  EXPECT_FALSE(sorter.owed());
  EXPECT_EQ(sorter.feed("\033", 500), "\033")
      << "nothing owed: a lone ESC is a key";
}

// A terminal that answers only the position request: the report held is
// the reply once the time for the sentinel's answer is over, and nothing is
// owed after it, unless what follows the report may begin that answer.
TEST(ReplySorterTest, EndsWithoutTheSentinelsAnswer) {
  struct Case {
    const char* name;
    std::string after;  // read after the report
    std::string keys;
    bool owed;
  };
  const Case cases[] = {
      {"nothing after it", "", "", false},
      {"keys after it", "xy", "xy", false},
      {"what may begin the sentinel's answer", "\033[?1", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplySorter sorter;
    sorter.requests_sent(0);
    EXPECT_EQ(sorter.report_since(), std::nullopt);
    EXPECT_EQ(sorter.feed("\033[5;9R", 4), "");
    EXPECT_EQ(sorter.report_since(), 4);
    EXPECT_EQ(sorter.feed(c.after, 6), "");
    EXPECT_EQ(sorter.end_without_sentinel(54), c.keys);
    ASSERT_TRUE(sorter.position());
    EXPECT_EQ(sorter.position()->row, 5);
    EXPECT_EQ(sorter.position()->column, 9);
    EXPECT_EQ(sorter.owed(), c.owed);
    EXPECT_EQ(sorter.report_since(), std::nullopt);
  }
  // No report held: the sentinel's answer is still owed, as at any end of
  // the query.
  ReplySorter sorter;
  sorter.requests_sent(0);
  EXPECT_EQ(sorter.end_without_sentinel(300), "");
  EXPECT_TRUE(sorter.owed());
}

// Input shaped like the start of an answer that goes on and on, in reads
// too close together for a hold to run out: beyond the longest answer there
// can be it is keys, so little is held at any time and the flood is keys.
// The bound is a number, not one derived from the sorter's own constant, so
// that a sorter grown to hold far more fails here.
TEST(ReplySorterTest, AnAnswerShapedFloodIsKeys) {
  struct Case {
    const char* name;
    bool late;  // after the query's wait
    std::string head, unit;
    std::optional<Position> position;
  };
  const Case cases[] = {
      {"digits of a column", true, "\033[1;", "7", std::nullopt},
      {"digits of a row, in the query's wait", false, "\033[", "3",
       std::nullopt},
      {"features of an attributes answer", true, "\033[?1", ";12",
       std::nullopt},
      {"keys after a report, no sentinel's answer", false, "\033[5;9R", "ab",
       Position{5, 9}},
  };
  // About two of the longest answers the sorter allows, 128 bytes each.
  constexpr std::size_t kMostHeld = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplySorter sorter;
    sorter.requests_sent(0);
    if (c.late) sorter.end_of_query(0);
    std::string input = c.head, keys;
    std::int64_t now = 0;
    keys += sorter.feed(c.head, now);
    for (int read = 0; read < 20000; ++read) {
      now += 1;
      const std::string bytes = c.unit + c.unit + c.unit;
      input += bytes;
      keys += sorter.feed(bytes, now);
      keys += sorter.expire(now);
      ASSERT_LE(input.size() - keys.size(), kMostHeld)
          << "after " << input.size() << " bytes";
    }
    keys += sorter.give_up();
    EXPECT_EQ(keys, c.position ? input.substr(c.head.size()) : input);
    EXPECT_EQ(sorter.position().has_value(), c.position.has_value());
  }
}

TEST(MatchReplyTest, Shapes) {
  struct Case {
    std::string bytes;
    console::ReplyMatch::Shape shape;
    std::size_t length;
  };
  using M = console::ReplyMatch;
  const Case cases[] = {
      {"\033[24;80R", M::kPosition, 8},
      {"\033[?62;22c", M::kAttributes, 9},
      {"\033[?c", M::kAttributes, 4},
      {"\033", M::kPartial, 0},
      {"\033[", M::kPartial, 0},
      {"\033[24;8", M::kPartial, 0},
      {"\033[?6", M::kPartial, 0},
      {"\033[;5R", M::kNone, 0},
      {"\033[24;80000", M::kPartial, 0},
      {"\033[24;800000", M::kNone, 0},
      {"\033[99999;1R", M::kPosition, 10},
      // xterm's, among the longest there are.
      {"\033[?64;1;2;6;9;15;16;17;18;21;22;28c", M::kAttributes, 35},
      {"\033[2~", M::kNone, 0},
      {"\033[A", M::kNone, 0},
      {"\033O", M::kNone, 0},
      {"x", M::kNone, 0},
  };
  for (const Case& c : cases) {
    const console::ReplyMatch match = console::match_reply(c.bytes);
    EXPECT_EQ(match.shape, c.shape) << c.bytes.substr(1);
    EXPECT_EQ(match.length, c.length) << c.bytes.substr(1);
  }
}

}  // namespace
