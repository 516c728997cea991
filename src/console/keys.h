// Turning the bytes a terminal sends for a key into a PC keyboard key text:
// one character for a key that has one, or code 0 followed by the extended
// code for a key that has none (cursor keys, function keys, Alt+letter).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace console {

struct ParsedKey {
  std::size_t length;  // bytes consumed; at least 1 for non-empty input
  std::string text;    // the key text; empty when the key is dropped
};

// Parses the one key at the start of `pending`, the terminal's pending input
// (never empty). A sequence cut short by the end of `pending` is taken as
// complete, since the bytes of one key arrive together.
//
// - A plain byte is its own text, except LF, which is Enter (13), and NUL
//   (Ctrl+Space), which is {0, 3}. A UTF-8 character is one key: its lead
//   byte and the continuation bytes that follow it, up to its length.
// - A lone ESC is the Esc key. ESC and a letter, digit, '-' or '=' is Alt
//   with that key; ESC and any other byte is dropped with that byte (a whole
//   UTF-8 character).
// - CSI (ESC [) and SS3 (ESC O) sequences for the cursor, editing and
//   function keys and Shift+Tab give their extended codes, with Shift, Ctrl
//   or Alt in the xterm form (CSI n;m X, CSI n;m ~, SS3 m X) and the rxvt
//   form (CSI n$, CSI n^). Other complete sequences are consumed and dropped.
//   "ESC O" alone is Alt+O; "ESC [" alone is dropped.
// - ESC before a CSI or SS3 key adds Alt to it (the rxvt form of Alt+F1, or
//   Alt+Up, which is dropped). ESC ESC before anything else is Alt+Esc: both
//   bytes are dropped.
// - A key whose extended code a PC keyboard does not deliver (Ctrl+Up, Alt
//   with a cursor key, two modifiers at once) is dropped.
ParsedKey parse_key(std::string_view pending);

}  // namespace console
