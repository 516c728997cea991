#include "console/cursor_reply.h"

namespace console {

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Matches a reply at `at`: the length of the complete reply, 0 when the
// bytes there are no reply, or npos when they end inside what may be one.
std::size_t match_at(std::string_view bytes, std::size_t at, Position* position) {
  std::size_t i = at;
  if (i >= bytes.size()) return std::string_view::npos;
  if (bytes[i++] != '\x1b') return 0;
  if (i >= bytes.size()) return std::string_view::npos;
  if (bytes[i++] != '[') return 0;
  int numbers[2] = {0, 0};
  for (int part = 0; part < 2; ++part) {
    std::size_t digits = 0;
    while (i < bytes.size() && is_digit(bytes[i])) {
      if (numbers[part] < 100000) numbers[part] = numbers[part] * 10 + (bytes[i] - '0');
      ++i;
      ++digits;
    }
    if (i >= bytes.size()) return std::string_view::npos;
    if (digits == 0) return 0;
    const char separator = part == 0 ? ';' : 'R';
    if (bytes[i++] != separator) return 0;
  }
  if (position != nullptr) {
    *position = {static_cast<std::int16_t>(numbers[0] > 32000 ? 32000 : numbers[0]),
                 static_cast<std::int16_t>(numbers[1] > 32000 ? 32000 : numbers[1])};
  }
  return i - at;
}

}  // namespace

std::optional<CursorReply> find_cursor_reply(std::string_view bytes) {
  for (std::size_t at = bytes.find('\x1b'); at != std::string_view::npos;
       at = bytes.find('\x1b', at + 1)) {
    Position position{};
    const std::size_t length = match_at(bytes, at, &position);
    if (length != 0 && length != std::string_view::npos) {
      return CursorReply{at, length, position};
    }
  }
  return std::nullopt;
}

std::size_t cursor_reply_prefix(std::string_view bytes) {
  for (std::size_t at = bytes.find('\x1b'); at != std::string_view::npos;
       at = bytes.find('\x1b', at + 1)) {
    if (match_at(bytes, at, nullptr) == std::string_view::npos) return bytes.size() - at;
  }
  return 0;
}

}  // namespace console
