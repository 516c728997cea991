/*
 * Builds console key records by hand and checks the text that key_text makes of each: a character
 * as it is, a two-byte text of NUL and code for a key without one, or nothing. A table covers key
 * presses, and a second test covers releases, which differ only in the key_down flag. The tests
 * touch no real console and share only constants, so they can run in any order.
 */
#include "console/key_records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using console::key_text;
using console::KeyRecord;
using namespace console::key_state;

// The key text of a key without a character.
std::string ext(int code) { return std::string{'\0', static_cast<char>(code)}; }

// Expected text of a record that yields no key; default construction makes it empty, unlike the
// two bytes from ext().
const std::string kDropped;

constexpr std::uint32_t kAlt = kLeftAlt;
constexpr std::uint32_t kCtrl = kLeftCtrl;
// Windows reports AltGr as right Alt plus left Ctrl. Right Alt by itself counts as plain Alt in
// the table, so the Ctrl bit is what tells the two apart.
constexpr std::uint32_t kAltGr = kRightAlt | kLeftCtrl;

// Makes a key press; tests of a release clear key_down afterwards. Leaving out state means no
// modifier and no kEnhanced flag.
KeyRecord down(std::uint16_t vk, std::uint16_t scan, std::string character,
               std::uint32_t state = 0) {
  // Designated initializers must follow the order in which KeyRecord declares its fields, so
  // reordering them there breaks this call.
  return {.key_down = true,
          .virtual_key = vk,
          .scan_code = scan,
          .character = std::move(character),
          .control_state = state};
}

TEST(KeyRecordsTest, RecordsBecomePcKeyTexts) {
  // The expected text is a std::string because its length counts: an extended key starts with NUL,
  // where a C string would end.
  struct Case {
    const char* what;
    KeyRecord record;
    std::string text;
  };
  // The expected codes follow from the scan codes. F1 has scan code 59 and gives 59 plain, 84 with
  // Shift (+25), 94 with Ctrl (+35) and 104 with Alt (+45). F11 breaks the pattern: 87 becomes
  // 133. In the digit row Alt adds 118, so 1 with scan code 2 gives 120 and = with 13 gives 131.
  const Case cases[] = {
      // Keys with a character give it.
      {"a", down('A', 30, "a"), "a"},
      {"Shift+A", down('A', 30, "A", kShift), "A"},
      {"Enter", down(0x0d, 28, "\r"), "\r"},
      {"keypad Enter", down(0x0d, 28, "\r", kEnhanced), "\r"},
      {"Esc", down(0x1b, 1, "\x1b"), "\x1b"},
      {"Backspace", down(0x08, 14, "\b"), "\b"},
      {"Ctrl+C", down('C', 46, "\x03", kCtrl), "\x03"},
      {"Ctrl+Z", down('Z', 44, "\x1a", kRightCtrl), "\x1a"},
      {"keypad 8 with Num Lock", down(0x68, 72, "8"), "8"},
      {"a code-page character", down(0xde, 40, "\x84"), "\x84"},
      {"AltGr+Q on a German keyboard", down('Q', 16, "@", kAltGr), "@"},
      {"a pasted character", down(0, 0, "x"), "x"},
      // Function keys, plain and with each modifier.
      {"F1", down(0x70, 59, ""), ext(59)},
      {"Shift+F1", down(0x70, 59, "", kShift), ext(84)},
      {"Ctrl+F1", down(0x70, 59, "", kCtrl), ext(94)},
      {"Alt+F1", down(0x70, 59, "", kAlt), ext(104)},
      {"F10", down(0x79, 68, ""), ext(68)},
      {"F11", down(0x7a, 87, ""), ext(133)},
      {"F12", down(0x7b, 88, ""), ext(134)},
      {"Alt+F12", down(0x7b, 88, "", kRightAlt), ext(140)},
      // Cursor and editing keys: the separate keys as their keypad twins.
      {"Up", down(0x26, 72, "", kEnhanced), ext(72)},
      {"keypad Up", down(0x26, 72, ""), ext(72)},
      {"Shift+Up", down(0x26, 72, "", kShift | kEnhanced), ext(72)},
      {"Down", down(0x28, 80, ""), ext(80)},
      {"Left", down(0x25, 75, ""), ext(75)},
      {"Right", down(0x27, 77, ""), ext(77)},
      {"Home", down(0x24, 71, ""), ext(71)},
      {"End", down(0x23, 79, ""), ext(79)},
      {"Page Up", down(0x21, 73, ""), ext(73)},
      {"Page Down", down(0x22, 81, ""), ext(81)},
      {"Insert", down(0x2d, 82, ""), ext(82)},
      {"Delete", down(0x2e, 83, "", kEnhanced), ext(83)},
      {"Ctrl+Left", down(0x25, 75, "", kCtrl), ext(115)},
      {"Ctrl+Page Up", down(0x21, 73, "", kCtrl), ext(132)},
      {"Ctrl+Home", down(0x24, 71, "", kCtrl), ext(119)},
      // Alt with a key gives its scan code; the digit row gives 120..131.
      {"Alt+A", down('A', 30, "a", kAlt), ext(30)},
      {"Alt+Q", down('Q', 16, "q", kRightAlt), ext(16)},
      {"Alt+M", down('M', 50, "m", kAlt), ext(50)},
      {"Shift+Alt+A", down('A', 30, "A", kAlt | kShift), ext(30)},
      {"Alt+1", down('1', 2, "1", kAlt), ext(120)},
      {"Alt+0", down('0', 11, "0", kAlt), ext(129)},
      {"Alt+=", down(0xbb, 13, "=", kAlt), ext(131)},
      // Tab and its modifiers.
      {"Tab", down(0x09, 15, "\t"), "\t"},
      {"Shift+Tab", down(0x09, 15, "\t", kShift), ext(15)},
      {"Ctrl+2", down('2', 3, "", kCtrl), ext(3)},
      // No key on a PC: modifiers alone, the break, unlisted codes.
      {"Shift alone", down(0x10, 42, "", kShift), kDropped},
      {"Ctrl alone", down(0x11, 29, "", kCtrl), kDropped},
      {"Alt alone", down(0x12, 56, "", kAlt), kDropped},
      {"Caps Lock", down(0x14, 58, ""), kDropped},
      {"Num Lock", down(0x90, 69, "", kEnhanced), kDropped},
      {"Ctrl+Break", down(0x03, 70, "", kCtrl | kEnhanced), kDropped},
      {"Alt+Esc", down(0x1b, 1, "\x1b", kAlt), kDropped},
      {"Alt+Backspace", down(0x08, 14, "\b", kAlt), kDropped},
      {"Alt+Enter", down(0x0d, 28, "\r", kAlt), kDropped},
      {"Ctrl+Up", down(0x26, 72, "", kCtrl), kDropped},
      {"Alt+Up", down(0x26, 72, "", kAlt), kDropped},
      {"Ctrl+Tab", down(0x09, 15, "\t", kCtrl), kDropped},
      {"Ctrl+Shift+F1", down(0x70, 59, "", kCtrl | kShift), kDropped},
      {"keypad 5 without Num Lock", down(0x0c, 76, ""), kDropped},
      {"Ctrl+Alt alone", down(0x11, 29, "", kAltGr), kDropped},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing case, each by
  // its label.
  for (const Case& c : cases) EXPECT_EQ(key_text(c.record), c.text) << c.what;
}

// A character in a release is not enough to yield text: the A record carries one and is still
// dropped, while the release of virtual key 0x12, Alt, passes its character on.
TEST(KeyRecordsTest, ReleasesYieldNoKeyButAnAltComposedCharacter) {
  KeyRecord release = down('A', 30, "a");
  release.key_down = false;
  EXPECT_EQ(key_text(release), kDropped);
  // Alt held while 1, 3, 2 are typed on the keypad: the character comes
  // with the release of Alt.
  KeyRecord composed = down(0x12, 56, "\x84");
  // The typed digits 132 are decimal for 0x84, the byte expected below.
  composed.key_down = false;
  EXPECT_EQ(key_text(composed), "\x84");
}

}  // namespace
