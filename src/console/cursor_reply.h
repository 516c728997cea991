// Recognising the terminal's answer to the cursor-position query,
// CSI row ; column R, among typed keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "console/screen.h"

namespace console {

struct CursorReply {
  std::size_t start;   // where the reply begins in the bytes
  std::size_t length;  // its length
  Position position;
};

// The first complete reply in `bytes`.
std::optional<CursorReply> find_cursor_reply(std::string_view bytes);

// How many bytes at the end of `bytes` could begin a reply that the next
// read completes.
std::size_t cursor_reply_prefix(std::string_view bytes);

}  // namespace console
