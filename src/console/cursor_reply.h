// Telling the terminal's answers apart from typed keys. The cursor-position
// request (answered CSI row ; column R) is followed by a device-attributes
// request (answered CSI ? ... c), which virtually every terminal answers, and
// in order: its answer shows that no position report is still to come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace console {

// What the bytes at the start of a text are, as far as replies go.
struct ReplyMatch {
  enum Shape {
    kNone,        // no reply begins here
    kPartial,     // the text ends inside what may still become a reply
    kPosition,    // CSI row ; column R
    kAttributes,  // CSI ? parameters c
  };
  Shape shape = kNone;
  std::size_t length = 0;
  Position position{};
};
ReplyMatch match_reply(std::string_view bytes);

// Sorts the bytes read from the terminal after the two requests into keys
// and replies. Plain code: it is handed the time, in milliseconds of any
// monotonic clock, and keeps the order of the keys.
class ReplySorter {
 public:
  // How long bytes that may begin a late reply are held before they count
  // as keys: the rest of a reply comes in one burst.
  static constexpr std::int64_t kHoldMs = 50;
  // The longest answer there can be: a position report of two 5-digit
  // numbers, or a device-attributes answer with its list of features (about
  // 40 bytes in the longest known). Beyond it, what looked like the start of
  // an answer is keys, and a report the sentinel's answer does not follow
  // within it is the reply; so no input, however long, is held.
  static constexpr std::size_t kLongestAnswer = 128;

  // The two requests went out; the first `keys_before` bytes read from now on
  // were pending before them, so they are keys whatever they look like.
  void requests_sent(std::size_t keys_before);
  // Bytes read from the terminal, oldest first: the keys among them that can
  // be released now, in order.
  std::string feed(std::string_view bytes, std::int64_t now_ms);
  // The time to wait for the answers is over: the last position report seen
  // before the sentinel's answer is taken as the reply, and from now on a
  // position report is the late reply as soon as it comes. Released keys.
  std::string end_of_query(std::int64_t now_ms);
  // The time is over for a terminal that answers the position request but
  // not the sentinel's: where a position report is held and nothing that
  // could begin the sentinel's answer follows it, the report is the reply
  // and no answer is owed any more. Otherwise as end_of_query().
  std::string end_without_sentinel(std::int64_t now_ms);
  // Held bytes that nothing has followed for kHoldMs, released as keys.
  std::string expire(std::int64_t now_ms);
  // Nothing more is waited for: everything held is keys.
  std::string give_up();

  // Whether an answer is still to come.
  bool owed() const { return position_owed_ || sentinel_owed_; }
  // When held bytes count as keys if nothing follows; none when none held.
  std::optional<std::int64_t> hold_until() const;
  // When the position report that the sentinel's answer would make the
  // reply came in; none while none is held.
  std::optional<std::int64_t> report_since() const { return report_since_; }
  // The position reported for the last requests, once known.
  std::optional<Position> position() const { return position_; }

 private:
  std::string sort();

  bool position_owed_ = false;
  bool sentinel_owed_ = false;
  bool late_ = false;  // the query's wait is over
  std::size_t keys_before_ = 0;
  std::optional<Position> position_;
  // Bytes not yet released, at most about two kLongestAnswer: from the last
  // position-shaped sequence on while the sentinel's answer may still tell
  // whether it is the reply, or the start of what may become a reply.
  std::string unsorted_;
  std::int64_t held_since_ = 0;
  std::optional<std::int64_t> report_since_;
};

}  // namespace console
