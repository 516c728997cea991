#include "console/keys.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace std::string_literals;

// The key text of a key without a character.
std::string ext(int code) { return std::string{'\0', static_cast<char>(code)}; }

const std::string kDropped;

// Control and non-ASCII bytes shown as \xNN, so a failing case is readable.
std::string printable(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte < 0x7f) {
      out += ch;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    }
  }
  return out;
}

TEST(ParseKeyTest, Table) {
  struct Case {
    std::string input;
    std::size_t length;
    std::string text;
  };
  // "\033" is ESC; written in octal so a following hex digit stays apart.
  const Case cases[] = {
      // Plain bytes, control bytes included.
      {"a", 1, "a"},
      {"Z", 1, "Z"},
      {"\x03", 1, "\x03"},  // Ctrl+C is a key like any other
      {"\t", 1, "\t"},
      {"\b", 1, "\b"},
      {"\x7f", 1, "\x7f"},
      // Enter, as CR or LF.
      {"\r", 1, "\r"},
      {"\n", 1, "\r"},
      // Ctrl+Space.
      {"\0"s, 1, ext(3)},
      // UTF-8: one key per character; stray bytes are keys of their own.
      {"\xc3\xa9", 2, "\xc3\xa9"},
      {"\xe2\x82\xac", 3, "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", 4, "\xf0\x9f\x98\x80"},
      {"\xe2\x82", 2, "\xe2\x82"},
      {"\xc3"
       "a",
       1, "\xc3"},
      {"\x80", 1, "\x80"},
      // Lone ESC.
      {"\033", 1, "\033"},
      // Alt letters and digits, both cases, each row's ends.
      {"\033q", 2, ext(16)},
      {"\033P", 2, ext(25)},
      {"\033"
       "a",
       2, ext(30)},
      {"\033L", 2, ext(38)},
      {"\033z", 2, ext(44)},
      {"\033M", 2, ext(50)},
      {"\033"
       "1",
       2, ext(120)},
      {"\033"
       "9",
       2, ext(128)},
      {"\033"
       "0",
       2, ext(129)},
      {"\033-", 2, ext(130)},
      {"\033=", 2, ext(131)},
      // ESC O not starting a sequence is Alt+O.
      {"\033O", 2, ext(24)},
      {"\033O\r", 2, ext(24)},
      // Cursor keys, CSI and SS3 forms.
      {"\033[A", 3, ext(72)},
      {"\033[B", 3, ext(80)},
      {"\033[C", 3, ext(77)},
      {"\033[D", 3, ext(75)},
      {"\033OA", 3, ext(72)},
      {"\033OB", 3, ext(80)},
      {"\033OC", 3, ext(77)},
      {"\033OD", 3, ext(75)},
      // Home, End and the editing keys in their several forms.
      {"\033[H", 3, ext(71)},
      {"\033OH", 3, ext(71)},
      {"\033[1~", 4, ext(71)},
      {"\033[7~", 4, ext(71)},
      {"\033[F", 3, ext(79)},
      {"\033OF", 3, ext(79)},
      {"\033[4~", 4, ext(79)},
      {"\033[8~", 4, ext(79)},
      {"\033[2~", 4, ext(82)},
      {"\033[3~", 4, ext(83)},
      {"\033[5~", 4, ext(73)},
      {"\033[6~", 4, ext(81)},
      // Shift leaves a cursor key alone.
      {"\033[1;2A", 6, ext(72)},
      {"\033[5;2~", 6, ext(73)},
      {"\033[a", 3, ext(72)},   // rxvt
      {"\033[2$", 4, ext(82)},  // rxvt
      // Ctrl with cursor keys; Ctrl+Up/Down/Ins/Del have no code.
      {"\033[1;5D", 6, ext(115)},
      {"\033[1;5C", 6, ext(116)},
      {"\033[1;5F", 6, ext(117)},
      {"\033[6;5~", 6, ext(118)},
      {"\033[1;5H", 6, ext(119)},
      {"\033[5;5~", 6, ext(132)},
      {"\033[;5D", 5, ext(115)},
      {"\033Od", 3, ext(115)},   // rxvt
      {"\033[7^", 4, ext(119)},  // rxvt
      {"\033[1;5A", 6, kDropped},
      {"\033[1;5B", 6, kDropped},
      {"\033[2;5~", 6, kDropped},
      {"\033[3;5~", 6, kDropped},
      // Alt with cursor keys, and other modifier combinations: dropped.
      {"\033[1;3A", 6, kDropped},
      {"\033[3;3~", 6, kDropped},
      {"\033\033[A", 4, kDropped},  // Alt as an ESC prefix
      {"\033[1;6C", 6, kDropped},   // Ctrl+Shift
      {"\033[1;9A", 6, kDropped},   // Meta
      // F-keys: SS3, CSI n~ and the linux console's ESC [ [ X.
      {"\033OP", 3, ext(59)},
      {"\033OQ", 3, ext(60)},
      {"\033OR", 3, ext(61)},
      {"\033OS", 3, ext(62)},
      {"\033[11~", 5, ext(59)},
      {"\033[12~", 5, ext(60)},
      {"\033[13~", 5, ext(61)},
      {"\033[14~", 5, ext(62)},
      {"\033[15~", 5, ext(63)},
      {"\033[17~", 5, ext(64)},
      {"\033[18~", 5, ext(65)},
      {"\033[19~", 5, ext(66)},
      {"\033[20~", 5, ext(67)},
      {"\033[21~", 5, ext(68)},
      {"\033[23~", 5, ext(133)},
      {"\033[24~", 5, ext(134)},
      {"\033[[A", 4, ext(59)},
      {"\033[[E", 4, ext(63)},
      // Modified F-keys.
      {"\033[1;2P", 6, ext(84)},
      {"\033[1;5Q", 6, ext(95)},
      {"\033[1;3S", 6, ext(107)},
      {"\033O2P", 4, ext(84)},  // older xterm
      {"\033O1;5R", 6, ext(96)},
      {"\033[15;2~", 7, ext(88)},
      {"\033[21;5~", 7, ext(103)},
      {"\033[17;3~", 7, ext(109)},
      {"\033[23;2~", 7, ext(135)},
      {"\033[24;2~", 7, ext(136)},
      {"\033[23;5~", 7, ext(137)},
      {"\033[24;5~", 7, ext(138)},
      {"\033[23;3~", 7, ext(139)},
      {"\033[24;3~", 7, ext(140)},
      {"\033[11^", 5, ext(94)},       // rxvt Ctrl
      {"\033[23$", 5, ext(135)},      // rxvt Shift
      {"\033\033OP", 4, ext(104)},    // Alt as an ESC prefix
      {"\033\033[24~", 6, ext(140)},  // Alt as an ESC prefix
      {"\033\033[1;5P", 7, kDropped},
      {"\033[15;6~", 7, kDropped},
      // Shift+Tab.
      {"\033[Z", 3, ext(15)},
      {"\033[1;5Z", 6, kDropped},
      // Alt with keys that have no Alt code.
      {"\033\033", 2, kDropped},
      {"\033\x7f", 2, kDropped},
      {"\033\b", 2, kDropped},
      {"\033\r", 2, kDropped},
      {"\033\n", 2, kDropped},
      {"\033\t", 2, kDropped},
      {"\033\0"s, 2, kDropped},
      {"\033\xc3\xa9", 3, kDropped},
      // Other complete sequences, consumed and dropped.
      {"\033[200~", 6, kDropped},  // bracketed paste
      {"\033[I", 3, kDropped},     // focus
      {"\033[O", 3, kDropped},
      {"\033[12;1R", 7, kDropped},  // cursor report
      {"\033[1;1R", 6, kDropped},   // cursor report, not F3
      {"\033[?1;2c", 7, kDropped},
      {"\033[<0;10;20M", 11, kDropped},  // SGR mouse
      {"\033[M !!", 6, kDropped},        // X10 mouse
      {"\033[16~", 5, kDropped},
      {"\033[2A", 4, kDropped},
      {"\033[1;2;3A", 8, kDropped},
      {"\033[2 q", 5, kDropped},
      {"\033[[F", 4, kDropped},
      {"\033OE", 3, kDropped},
      {"\033Oj", 3, kDropped},  // application keypad is not taken up
      // Cut short by the end of the input: taken as complete.
      {"\033[", 2, kDropped},
      {"\033[2", 3, kDropped},
      {"\033[1;5", 5, kDropped},
      {"\033[24;2", 6, kDropped},
      {"\033[[", 3, kDropped},
      {"\033O5", 3, kDropped},
      {"\033[M!", 4, kDropped},
      {"\033\033[", 3, kDropped},
      // A key followed by more input: only the first is consumed.
      {"ab", 1, "a"},
      {"\r\n", 1, "\r"},
      {"\xc3\xa9x", 2, "\xc3\xa9"},
      {"\033qx", 2, ext(16)},
      {"\033[Ax", 3, ext(72)},
      {"\033OP\033OQ", 3, ext(59)},
      {"\033[5~\033[6~", 4, ext(73)},
      {"\033[2$x", 4, ext(82)},
      {"\033[[Ax", 4, ext(59)},
      {"\033[M abcd", 6, kDropped},
      {"\033\033x", 2, kDropped},
      {"\033\x7f"
       "a",
       2, kDropped},
      {"\033[1;5\r", 5, kDropped},  // a byte that cannot continue it
      {"\033[\033[A", 2, kDropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.input));
    const console::ParsedKey key = console::parse_key(c.input);
    EXPECT_EQ(key.length, c.length);
    EXPECT_EQ(printable(key.text), printable(c.text));
  }
}

}  // namespace
