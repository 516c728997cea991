#include "console/keys.h"

#include <algorithm>
#include <optional>

#include "console/extended_codes.h"

namespace console {

namespace {

constexpr char kEsc = '\x1b';

// The extended codes of one key, plain and with each single modifier; 0
// where a PC keyboard has none.
struct Codes {
  int plain;
  int shift;
  int ctrl;
  int alt;
};

// Cursor and editing keys. Shift leaves their code alone, and their Alt
// codes lie beyond the recognised ones, so only the Ctrl code is listed.
struct EditingKey {
  char final;      // CSI X, SS3 X, CSI 1;m X; 0 when none
  int numbers[2];  // CSI n~; 0 when none
  int plain;
  int ctrl;
};

constexpr EditingKey kEditingKeys[] = {
    {'A', {}, 72, 141},      // Up
    {'B', {}, 80, 145},      // Down
    {'C', {}, 77, 116},      // Right
    {'D', {}, 75, 115},      // Left
    {'H', {1, 7}, 71, 119},  // Home: 1~ linux console, 7~ rxvt
    {'F', {4, 8}, 79, 117},  // End: 4~ linux console, 8~ rxvt
    {0, {2}, 82, 146},       // Insert
    {0, {3}, 83, 147},       // Delete
    {0, {5}, 73, 132},       // Page Up
    {0, {6}, 81, 118},       // Page Down
};

struct FunctionKey {
  char final;        // SS3 X, CSI 1;m X; 0 when none
  int number;        // CSI n~
  char linux_final;  // the linux console's ESC [ [ X; 0 when none
  Codes codes;
};

constexpr FunctionKey kFunctionKeys[] = {
    {'P', 11, 'A', {59, 84, 94, 104}},  // F1
    {'Q', 12, 'B', {60, 85, 95, 105}},  // F2
    {'R', 13, 'C', {61, 86, 96, 106}},  // F3
    {'S', 14, 'D', {62, 87, 97, 107}},  // F4
    {0, 15, 'E', {63, 88, 98, 108}},    // F5
    {0, 17, 0, {64, 89, 99, 109}},      // F6
    {0, 18, 0, {65, 90, 100, 110}},     // F7
    {0, 19, 0, {66, 91, 101, 111}},     // F8
    {0, 20, 0, {67, 92, 102, 112}},     // F9
    {0, 21, 0, {68, 93, 103, 113}},     // F10
    {0, 23, 0, {133, 135, 137, 139}},   // F11
    {0, 24, 0, {134, 136, 138, 140}},   // F12
};

// Shift+Tab, CSI Z: already shifted, so it takes no further modifier.
constexpr Codes kBackTab = {15, 0, 0, 0};

// Alt+key gives the key's scan code, so the codes run along keyboard rows.
struct AltRow {
  std::string_view keys;
  int first_code;
};

constexpr AltRow kAltRows[] = {
    {"qwertyuiop", 16},
    {"asdfghjkl", 30},
    {"zxcvbnm", 44},
    {"1234567890-=", 120},
};

ParsedKey dropped(std::size_t length) { return {length, {}}; }

ParsedKey extended(std::size_t length, int code) {
  if (!is_recognised_extended_code(code)) return dropped(length);
  return {length, std::string{'\0', static_cast<char>(code)}};
}

enum class Modifier { kNone, kShift, kAlt, kCtrl, kOther };

// xterm's modifier parameter: 1 plus bits 1 Shift, 2 Alt, 4 Ctrl, 8 Meta.
Modifier modifier_from(int param) {
  switch (param) {
    case 0:  // absent
    case 1:
      return Modifier::kNone;
    case 2:
      return Modifier::kShift;
    case 3:
      return Modifier::kAlt;
    case 5:
      return Modifier::kCtrl;
    default:
      return Modifier::kOther;
  }
}

int code_for(const Codes& codes, Modifier modifier) {
  switch (modifier) {
    case Modifier::kNone:
      return codes.plain;
    case Modifier::kShift:
      return codes.shift;
    case Modifier::kAlt:
      return codes.alt;
    case Modifier::kCtrl:
      return codes.ctrl;
    case Modifier::kOther:
      break;
  }
  return 0;
}

Codes editing_codes(const EditingKey& key) {
  return {key.plain, key.plain, key.ctrl, 0};
}

std::optional<Codes> by_final(char final) {
  for (const EditingKey& key : kEditingKeys) {
    if (key.final == final) return editing_codes(key);
  }
  for (const FunctionKey& key : kFunctionKeys) {
    if (key.final == final) return key.codes;
  }
  return std::nullopt;
}

std::optional<Codes> by_number(int number) {
  for (const EditingKey& key : kEditingKeys) {
    for (int n : key.numbers) {
      if (n != 0 && n == number) return editing_codes(key);
    }
  }
  for (const FunctionKey& key : kFunctionKeys) {
    if (key.number == number) return key.codes;
  }
  return std::nullopt;
}

std::optional<Codes> by_linux_final(char final) {
  for (const FunctionKey& key : kFunctionKeys) {
    if (key.linux_final != 0 && key.linux_final == final) return key.codes;
  }
  return std::nullopt;
}

// rxvt's lowercase arrows: CSI a..d shifted, SS3 a..d with Ctrl.
std::optional<Codes> rxvt_arrow(char final) {
  if (final < 'a' || final > 'd') return std::nullopt;
  return by_final(static_cast<char>(final - 'a' + 'A'));
}

int alt_code(char ch) {
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  for (const AltRow& row : kAltRows) {
    const std::size_t at = row.keys.find(ch);
    if (at != std::string_view::npos) {
      return row.first_code + static_cast<int>(at);
    }
  }
  return 0;
}

bool is_parameter(char ch) { return ch >= 0x30 && ch <= 0x3f; }
bool is_intermediate(char ch) { return ch >= 0x20 && ch <= 0x2f; }
bool is_final(char ch) { return ch >= 0x40 && ch <= 0x7e; }

// Up to two numeric fields, "n" or "n;m"; an empty field is 0.
struct Params {
  int count = 0;
  int values[2] = {0, 0};
};

std::optional<Params> split_params(std::string_view text) {
  Params params;
  if (text.empty()) return params;
  params.count = 1;
  for (char ch : text) {
    if (ch == ';') {
      if (++params.count > 2) return std::nullopt;
    } else if (ch >= '0' && ch <= '9') {
      int& value = params.values[params.count - 1];
      if (value < 10000) value = value * 10 + (ch - '0');
    } else {
      return std::nullopt;  // private forms: '?', '<', '>', '=', ':'
    }
  }
  return params;
}

// A CSI or SS3 sequence: its length, and the key it names, if any.
struct Sequence {
  std::size_t length;
  std::optional<Codes> key;
  Modifier modifier = Modifier::kNone;
};

// The modifier of a lettered key: CSI X or CSI 1;m X. An unmodified key
// never carries ";1", but a cursor report at row 1, column 1 does.
std::optional<Modifier> letter_modifier(const Params& params) {
  if (params.values[0] > 1) return std::nullopt;
  if (params.count == 2 && params.values[1] < 2) return std::nullopt;
  return modifier_from(params.values[1]);
}

// `at` begins with ESC [.
Sequence parse_csi(std::string_view at) {
  const std::size_t size = at.size();
  if (size > 2 && at[2] == '[') {
    // The linux console's F1..F5, ESC [ [ A..E.
    if (size == 3) return {3, std::nullopt};
    return {4, by_linux_final(at[3])};
  }
  std::size_t i = 2;
  while (i < size && is_parameter(at[i])) ++i;
  const std::optional<Params> params = split_params(at.substr(2, i - 2));
  // rxvt ends its shifted keys with '$', which is an intermediate byte in
  // the grammar; no other sequence a terminal sends unasked uses it.
  if (i < size && at[i] == '$') {
    if (!params || params->count != 1) return {i + 1, std::nullopt};
    return {i + 1, by_number(params->values[0]), Modifier::kShift};
  }
  const std::size_t intermediates = i;
  while (i < size && is_intermediate(at[i])) ++i;
  if (i == size) return {size, std::nullopt};
  // A byte that cannot continue the sequence ends it, as the next key.
  if (!is_final(at[i])) return {i, std::nullopt};
  const char final = at[i];
  const std::size_t length = i + 1;
  if (i != intermediates || !params) return {length, std::nullopt};

  if (final == '~' || final == '^') {
    if (params->count == 0) return {length, std::nullopt};
    const std::optional<Codes> key = by_number(params->values[0]);
    if (final == '^') {  // rxvt's Ctrl form
      if (params->count != 1) return {length, std::nullopt};
      return {length, key, Modifier::kCtrl};
    }
    return {length, key, modifier_from(params->values[1])};
  }
  if (final == 'M' && params->count == 0) {
    // An X10 mouse report: three raw bytes follow.
    return {std::min(length + 3, size), std::nullopt};
  }
  if (params->count == 0) {
    if (final == 'Z') return {length, kBackTab};
    if (const std::optional<Codes> key = rxvt_arrow(final)) {
      return {length, key, Modifier::kShift};
    }
  }
  const std::optional<Modifier> modifier = letter_modifier(*params);
  if (!modifier) return {length, std::nullopt};
  return {length, by_final(final), *modifier};
}

// `at` begins with ESC O and a byte that can continue it. Besides SS3 X
// this takes xterm's older SS3 m X and SS3 1;m X for modified keys.
Sequence parse_ss3(std::string_view at) {
  const std::size_t size = at.size();
  std::size_t i = 2;
  while (i < size && is_parameter(at[i])) ++i;
  if (i == size) return {size, std::nullopt};
  if (!is_final(at[i])) return {i, std::nullopt};
  const char final = at[i];
  const std::size_t length = i + 1;
  const std::optional<Params> params = split_params(at.substr(2, i - 2));
  if (!params) return {length, std::nullopt};
  if (params->count == 0) {
    if (const std::optional<Codes> key = rxvt_arrow(final)) {
      return {length, key, Modifier::kCtrl};
    }
  }
  const std::optional<Modifier> modifier =
      params->count == 1 ? modifier_from(params->values[0])
                         : letter_modifier(*params);
  if (!modifier) return {length, std::nullopt};
  return {length, by_final(final), *modifier};
}

// The CSI or SS3 sequence at the start of `at`; none when `at` does not
// begin one ("ESC O" alone is Alt+O).
std::optional<Sequence> parse_sequence(std::string_view at) {
  if (at.size() < 2 || at[0] != kEsc) return std::nullopt;
  if (at[1] == '[') return parse_csi(at);
  if (at[1] == 'O' && at.size() > 2 && at[2] >= 0x30 && at[2] <= 0x7e) {
    return parse_ss3(at);
  }
  return std::nullopt;
}

ParsedKey from_sequence(std::size_t length, const Sequence& sequence) {
  if (!sequence.key) return dropped(length);
  return extended(length, code_for(*sequence.key, sequence.modifier));
}

// The length of the character at the start of `at`: a UTF-8 lead byte and
// the continuation bytes present, up to the length it announces.
std::size_t character_length(std::string_view at) {
  const auto lead = static_cast<unsigned char>(at[0]);
  std::size_t announced = 1;
  if ((lead & 0xe0) == 0xc0) {
    announced = 2;
  } else if ((lead & 0xf0) == 0xe0) {
    announced = 3;
  } else if ((lead & 0xf8) == 0xf0) {
    announced = 4;
  }
  std::size_t length = 1;
  while (length < announced && length < at.size() &&
         (static_cast<unsigned char>(at[length]) & 0xc0) == 0x80) {
    ++length;
  }
  return length;
}

ParsedKey parse_escape(std::string_view pending) {
  if (pending.size() == 1) return {1, std::string(1, kEsc)};
  if (const std::optional<Sequence> sequence = parse_sequence(pending)) {
    return from_sequence(sequence->length, *sequence);
  }
  if (pending[1] == kEsc) {
    // ESC before a sequence is how rxvt and others send Alt with that key.
    // Otherwise ESC ESC is Alt+Esc, which has no code here.
    std::optional<Sequence> inner = parse_sequence(pending.substr(1));
    if (!inner) return dropped(2);
    inner->modifier =
        inner->modifier == Modifier::kNone ? Modifier::kAlt : Modifier::kOther;
    return from_sequence(1 + inner->length, *inner);
  }
  if (const int code = alt_code(pending[1])) return extended(2, code);
  // Alt with anything else (Backspace, Enter, Tab, a control byte, a
  // non-ASCII character) has no code here.
  return dropped(1 + character_length(pending.substr(1)));
}

}  // namespace

ParsedKey parse_key(std::string_view pending) {
  switch (pending[0]) {
    case kEsc:
      return parse_escape(pending);
    case '\0':  // Ctrl+Space
      return extended(1, 3);
    case '\n':  // Enter, when the terminal sends LF
      return {1, "\r"};
    default:
      break;
  }
  const std::size_t length = character_length(pending);
  return {length, std::string(pending.substr(0, length))};
}

}  // namespace console
