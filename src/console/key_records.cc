#include "console/key_records.h"

#include "console/extended_codes.h"

namespace console {

namespace {

// The virtual-key codes the mapping needs by name.
constexpr std::uint16_t kVkCancel = 0x03;  // Ctrl+Break
constexpr std::uint16_t kVkTab = 0x09;
constexpr std::uint16_t kVkMenu = 0x12;  // Alt
constexpr std::uint16_t kVk2 = 0x32;

// A key without a character: its extended code plain and with each single
// modifier. Shift leaves the cursor and editing keys alone.
struct NamedKey {
  std::uint16_t virtual_key;
  int plain;
  int shift;
  int ctrl;
  int alt;
};

constexpr NamedKey kNamedKeys[] = {
    {0x70, 59, 84, 94, 104},     // F1
    {0x71, 60, 85, 95, 105},     // F2
    {0x72, 61, 86, 96, 106},     // F3
    {0x73, 62, 87, 97, 107},     // F4
    {0x74, 63, 88, 98, 108},     // F5
    {0x75, 64, 89, 99, 109},     // F6
    {0x76, 65, 90, 100, 110},    // F7
    {0x77, 66, 91, 101, 111},    // F8
    {0x78, 67, 92, 102, 112},    // F9
    {0x79, 68, 93, 103, 113},    // F10
    {0x7a, 133, 135, 137, 139},  // F11
    {0x7b, 134, 136, 138, 140},  // F12
    {0x24, 71, 71, 119, 151},    // Home
    {0x26, 72, 72, 141, 152},    // Up
    {0x21, 73, 73, 132, 153},    // Page Up
    {0x25, 75, 75, 115, 155},    // Left
    {0x0c, 76, 76, 143, 0},      // keypad 5 without Num Lock
    {0x27, 77, 77, 116, 157},    // Right
    {0x23, 79, 79, 117, 159},    // End
    {0x28, 80, 80, 145, 160},    // Down
    {0x22, 81, 81, 118, 161},    // Page Down
    {0x2d, 82, 82, 146, 162},    // Insert
    {0x2e, 83, 83, 147, 163},    // Delete
};

std::string extended(int code) {
  if (!is_recognised_extended_code(code)) return {};
  return std::string{'\0', static_cast<char>(code)};
}

// Alt with a key gives the key's scan code, but the digit row 1..0, - and =
// (scan codes 2 to 13) gives 120 to 131.
int alt_code(std::uint16_t scan_code) {
  if (scan_code >= 2 && scan_code <= 13) return scan_code + 118;
  return scan_code;
}

}  // namespace

std::string key_text(const KeyRecord& record) {
  using namespace key_state;
  const bool any_alt = (record.control_state & (kLeftAlt | kRightAlt)) != 0;
  const bool any_ctrl = (record.control_state & (kLeftCtrl | kRightCtrl)) != 0;
  const bool shift = (record.control_state & kShift) != 0;

  if (!record.key_down) {
    // A character composed with Alt and the keypad digits comes with the
    // release of Alt.
    if (record.virtual_key == kVkMenu) return record.character;
    return {};
  }
  if (any_alt && any_ctrl) return record.character;  // AltGr, or nothing
  const bool alt = any_alt;
  const bool ctrl = any_ctrl;

  for (const NamedKey& key : kNamedKeys) {
    if (key.virtual_key != record.virtual_key) continue;
    if (shift && (alt || ctrl)) return {};  // two modifiers: no PC code
    if (alt) return extended(key.alt);
    if (ctrl) return extended(key.ctrl);
    return extended(shift ? key.shift : key.plain);
  }
  if (record.virtual_key == kVkCancel) return {};  // the break entry
  if (record.virtual_key == kVkTab) {
    if (alt) return extended(165);
    if (ctrl) return extended(148);
    if (shift) return extended(15);
    return "\t";
  }
  if (alt) return extended(alt_code(record.scan_code));
  if (!record.character.empty()) return record.character;
  if (ctrl && record.virtual_key == kVk2) return extended(3);  // Ctrl+@
  return {};  // a modifier alone, or a key with no PC code
}

}  // namespace console
