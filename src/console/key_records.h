// Turning a key event record of the Windows console into a PC keyboard key
// text: one character for a key that has one, or code 0 followed by the
// extended code for a key that has none (cursor keys, function keys,
// Alt+letter). Plain code: the console layer copies the record's fields in.
#pragma once

#include <cstdint>
#include <string>

namespace console {

// The fields of a KEY_EVENT_RECORD that the mapping reads.
struct KeyRecord {
  bool key_down = true;
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  // The record's character in the console's input code page: one byte, or
  // several in a multi-byte code page; empty when the key has none.
  std::string character;
  std::uint32_t control_state = 0;
};

// The console's control-key state bits.
namespace key_state {
inline constexpr std::uint32_t kRightAlt = 0x0001;
inline constexpr std::uint32_t kLeftAlt = 0x0002;
inline constexpr std::uint32_t kRightCtrl = 0x0004;
inline constexpr std::uint32_t kLeftCtrl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0010;
inline constexpr std::uint32_t kEnhanced = 0x0100;
}  // namespace key_state

// The key text of one key in `record`; empty when the record yields no key
// on a PC: releases, a modifier alone, Ctrl+Break and every extended code
// that a PC keyboard does not deliver (Alt+Esc, Ctrl+Up, ...). Alt with
// Ctrl is AltGr, which types the record's character.
std::string key_text(const KeyRecord& record);

}  // namespace console
