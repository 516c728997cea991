#include "console/cursor_reply.h"

#include <algorithm>
#include <utility>

namespace console {

namespace {

constexpr char kEsc = '\x1b';
// A row or a column: no terminal's window reaches 100000 of either.
constexpr std::size_t kLongestNumber = 5;

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

std::int16_t clamped(int value) {
  return static_cast<std::int16_t>(std::min(value, 32000));
}

// CSI row ; column R, after the CSI.
ReplyMatch match_position(std::string_view bytes) {
  std::size_t i = 2;
  int numbers[2] = {0, 0};
  for (int part = 0; part < 2; ++part) {
    std::size_t digits = 0;
    while (i < bytes.size() && is_digit(bytes[i]) && digits < kLongestNumber) {
      numbers[part] = numbers[part] * 10 + (bytes[i] - '0');
      ++i;
      ++digits;
    }
    if (i >= bytes.size()) return {ReplyMatch::kPartial};
    if (digits == 0 || is_digit(bytes[i])) return {};
    if (bytes[i++] != (part == 0 ? ';' : 'R')) return {};
  }
  return {ReplyMatch::kPosition, i, {clamped(numbers[0]), clamped(numbers[1])}};
}

// CSI ? parameters c, after the CSI and the '?'.
ReplyMatch match_attributes(std::string_view bytes) {
  std::size_t i = 3;
  const std::size_t end = std::min(bytes.size(), ReplySorter::kLongestAnswer);
  while (i < end && (is_digit(bytes[i]) || bytes[i] == ';')) ++i;
  if (i >= bytes.size()) return {ReplyMatch::kPartial};
  if (i >= end || bytes[i] != 'c') return {};
  return {ReplyMatch::kAttributes, i + 1};
}

}  // namespace

ReplyMatch match_reply(std::string_view bytes) {
  if (bytes.empty() || bytes[0] != kEsc) return {};
  if (bytes.size() < 3) {
    return bytes.size() == 1 || bytes[1] == '['
               ? ReplyMatch{ReplyMatch::kPartial}
               : ReplyMatch{};
  }
  if (bytes[1] != '[') return {};
  return bytes[2] == '?' ? match_attributes(bytes) : match_position(bytes);
}

void ReplySorter::requests_sent(std::size_t keys_before) {
  position_owed_ = sentinel_owed_ = true;
  report_since_.reset();
  late_ = false;
  keys_before_ = keys_before;
  position_.reset();
}

std::string ReplySorter::feed(std::string_view bytes, std::int64_t now_ms) {
  std::string keys;
  const std::size_t before = std::min(keys_before_, bytes.size());
  keys.append(bytes.substr(0, before));
  keys_before_ -= before;
  bytes.remove_prefix(before);
  if (bytes.empty()) return keys;
  if (!owed() && unsorted_.empty()) return keys.append(bytes);
  unsorted_.append(bytes);
  keys += sort();
  if (!unsorted_.empty()) held_since_ = now_ms;
  // What is held begins with a report while the sentinel's answer is to
  // tell whether it is the reply.
  if (!owed() || match_reply(unsorted_).shape != ReplyMatch::kPosition) {
    report_since_.reset();
  } else if (!report_since_) {
    report_since_ = now_ms;
  }
  return keys;
}

std::string ReplySorter::sort() {
  constexpr std::size_t kNone = std::string::npos;
  // The last position-shaped sequence so far, which the sentinel's answer
  // would make the reply; a later one makes it and all before it keys.
  std::size_t last_at = kNone, last_length = 0;
  Position last_position{};
  std::size_t held_at = kNone;
  std::size_t i = 0;
  while (i < unsorted_.size() && owed()) {
    if (last_at != kNone && i - last_at > kLongestAnswer) {
      // So much after a report and still no sentinel's answer, which comes
      // in the same burst where it comes at all: the report is the reply.
      position_ = last_position;
      position_owed_ = false;
      unsorted_.erase(last_at, last_length);
      i -= last_length;
      last_at = kNone;
      continue;
    }
    if (unsorted_[i] != kEsc) {
      ++i;
      continue;
    }
    const ReplyMatch match = match_reply(std::string_view(unsorted_).substr(i));
    if (match.shape == ReplyMatch::kPartial) {
      held_at = i;
      break;
    }
    if (match.shape == ReplyMatch::kPosition && position_owed_) {
      if (late_) {
        position_ = match.position;
        position_owed_ = false;
        unsorted_.erase(i, match.length);
        continue;
      }
      last_at = i;
      last_length = match.length;
      last_position = match.position;
      i += match.length;
      continue;
    }
    if (match.shape == ReplyMatch::kAttributes && sentinel_owed_) {
      unsorted_.erase(i, match.length);
      sentinel_owed_ = false;
      // Answered in order: a position report, if any, came before it.
      if (last_at != kNone) {
        position_ = last_position;
        unsorted_.erase(last_at, last_length);
        i -= last_length;
      }
      position_owed_ = false;
      last_at = kNone;
      continue;
    }
    ++i;
  }
  const std::size_t keep_from = std::min(last_at, held_at);
  std::string keys = unsorted_.substr(0, keep_from);
  unsorted_.erase(0, keep_from);
  return keys;
}

std::string ReplySorter::end_of_query(std::int64_t now_ms) {
  late_ = true;
  report_since_.reset();
  if (position_owed_) {
    // No sentinel's answer yet: a terminal that ignores that request still
    // answers the first, so the last report seen is its reply.
    std::size_t last_at = std::string::npos;
    ReplyMatch last;
    for (std::size_t i = unsorted_.find(kEsc); i != std::string::npos;
         i = unsorted_.find(kEsc, i + 1)) {
      const ReplyMatch match =
          match_reply(std::string_view(unsorted_).substr(i));
      if (match.shape == ReplyMatch::kPartial) break;
      if (match.shape == ReplyMatch::kPosition) {
        last_at = i;
        last = match;
        i += match.length - 1;
      }
    }
    if (last_at != std::string::npos) {
      position_ = last.position;
      position_owed_ = false;
      // What came before the reply is keys; released as they are, so that
      // no sequence is made up of bytes from both sides of the reply.
      std::string keys = unsorted_.substr(0, last_at);
      unsorted_.erase(0, last_at + last.length);
      keys += sort();
      if (!unsorted_.empty()) held_since_ = now_ms;
      return keys;
    }
  }
  std::string keys = sort();
  if (!unsorted_.empty()) held_since_ = now_ms;
  return keys;
}

std::string ReplySorter::end_without_sentinel(std::int64_t now_ms) {
  const bool report_held = report_since_.has_value();
  std::string keys = end_of_query(now_ms);
  report_since_.reset();
  // Whatever is still held may be the start of the sentinel's answer.
  if (report_held && !position_owed_ && unsorted_.empty())
    sentinel_owed_ = false;
  return keys;
}

std::string ReplySorter::expire(std::int64_t now_ms) {
  if (!late_ || unsorted_.empty() || now_ms < held_since_ + kHoldMs) return {};
  return std::exchange(unsorted_, std::string());
}

std::string ReplySorter::give_up() {
  position_owed_ = sentinel_owed_ = false;
  report_since_.reset();
  keys_before_ = 0;
  return std::exchange(unsorted_, std::string());
}

std::optional<std::int64_t> ReplySorter::hold_until() const {
  if (!late_ || unsorted_.empty()) return std::nullopt;
  return held_since_ + kHoldMs;
}

}  // namespace console
