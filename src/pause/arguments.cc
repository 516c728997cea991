#include "pause/arguments.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "ending/ending.h"

namespace command {

namespace {

// A number longer than this ends there; the count starts at the first
// character of the decimal form or after the prefix of the radix form.
constexpr std::size_t kMaxLookedAt = 255;
// Digits after these count as zeros: dropped, not rounded.
constexpr std::size_t kMaxSignificantDigits = 18;
// Eighteen digits times 10^(±100000) is far past both ends of the double
// range, so clamping the exponent here changes no result and keeps the
// arithmetic (and the text handed to from_chars) small.
constexpr std::int64_t kExponentClamp = 100000;

constexpr std::uint64_t k2To16 = 0x10000;
constexpr std::uint64_t k2To31 = 0x80000000;
constexpr std::uint64_t k2To32 = 0x100000000;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// The digit's value in `radix` (8 or 16), or -1 when it is none.
int radix_digit(char c, unsigned radix) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  }
  return value < static_cast<int>(radix) ? value : -1;
}

// A number as read, with what the type-suffix check needs to know of it.
struct Reading {
  double value = 0.0;
  // The character after the number; '\0' at the end of what is looked at,
  // which serves since NUL is no type-suffix character either.
  char suffix = '\0';
  bool suits_percent = false;    // a whole number from -32768 to 32767
  bool suits_ampersand = false;  // a whole number of 32 bits
  bool overflowed = false;
};

// `after_ampersand` is the text after the "&".
Reading read_radix(std::string_view after_ampersand) {
  unsigned radix = 8;
  std::string_view rest = after_ampersand;
  if (!rest.empty() && (rest[0] == 'H' || rest[0] == 'h')) {
    radix = 16;
    rest.remove_prefix(1);
  } else if (!rest.empty() && (rest[0] == 'O' || rest[0] == 'o')) {
    rest.remove_prefix(1);
  }
  // Any other character after "&" is the first one of an octal number.
  const std::string_view window = rest.substr(0, kMaxLookedAt);

  // No white space is skipped here: a space ends the number.
  std::size_t i = 0;
  bool negative = false;
  if (i < window.size() && (window[i] == '+' || window[i] == '-')) {
    negative = window[i] == '-';
    ++i;
  }
  std::uint64_t v = 0;
  bool too_big = false;
  for (int digit;
       i < window.size() && (digit = radix_digit(window[i], radix)) >= 0; ++i) {
    // V stops growing at the digit that would carry it past 32 bits. The
    // digits after it still belong to the number, so that the type-suffix
    // character is the one after all of them and a "%" or "&" there fails
    // with "Type mismatch" however long the number is. Otherwise the number
    // fails with "Overflow": no value it could stand for would pass
    // round_to_int16, and a decimal number out of range fails the same way.
    const std::uint64_t next = v * radix + static_cast<std::uint64_t>(digit);
    if (next >= k2To32) too_big = true;
    if (!too_big) v = next;
  }

  Reading reading;
  reading.suffix = i < window.size() ? window[i] : '\0';
  std::int64_t value;
  if (negative) {
    const std::uint64_t pattern = (k2To32 - v) % k2To32;
    value = static_cast<std::int64_t>(pattern) -
            (pattern >= k2To31 ? static_cast<std::int64_t>(k2To32) : 0);
  } else if (v < k2To16 && reading.suffix != '&') {
    // A 16-bit pattern, unless "&" asks for a 32-bit one.
    value = static_cast<std::int64_t>(v) -
            (v >= k2To16 / 2 ? static_cast<std::int64_t>(k2To16) : 0);
  } else {
    value = static_cast<std::int64_t>(v) -
            (v >= k2To31 ? static_cast<std::int64_t>(k2To32) : 0);
  }
  reading.value = static_cast<double>(value);
  reading.suits_ampersand = !too_big && (negative ? v <= k2To31 : v < k2To31);
  reading.suits_percent =
      reading.suits_ampersand && value >= INT16_MIN && value <= INT16_MAX;
  reading.overflowed = too_big;
  return reading;
}

// The correctly rounded magnitude of `digits` (1 to 18 decimal digits, the
// first not 0) times 10^power; sets `overflowed` when it reaches the point
// halfway between the largest double and 2^1024.
double decimal_magnitude(const std::string& digits, std::int64_t power,
                         bool& overflowed) {
  // fast_float rounds correctly, to nearest and halves to even, on every
  // platform (the standard library's from_chars for double is missing from
  // some). The largest double has an odd significand, so a value at the
  // halfway point or above rounds up to 2^1024 and is reported as infinite
  // or out of range, while one just below rounds down to the largest double:
  // the overflow point exactly.
  const std::string text = digits + "e" + std::to_string(power);
  double magnitude = 0.0;
  const auto [end, error] =
      fast_float::from_chars(text.data(), text.data() + text.size(), magnitude);
  (void)end;
  if (error == std::errc::result_out_of_range || std::isinf(magnitude)) {
    // The leading digit is not 0, so the magnitude is at least 10^power and
    // below 10^(power + 18): out of range upwards only when power > 0.
    if (power > 0) overflowed = true;
    magnitude = 0.0;
  }
  return magnitude;
}

Reading read_decimal(std::string_view text) {
  const std::string_view window = text.substr(0, kMaxLookedAt);
  std::size_t i = 0;
  // The next character after any white space; '\0' at the end.
  auto peek = [&]() {
    while (i < window.size() && is_white(window[i])) ++i;
    return i < window.size() ? window[i] : '\0';
  };

  bool negative = false;
  if (const char c = peek(); c == '+' || c == '-') {
    negative = c == '-';
    ++i;
  }

  // The value is `kept` times 10^(places + exponent).
  std::string kept;
  std::int64_t places = 0;
  bool any_digit = false;
  bool point = false;
  for (char c = peek();; c = peek()) {
    if (is_decimal_digit(c)) {
      any_digit = true;
      if (kept.empty() && c == '0') {
        if (point) --places;
      } else if (kept.size() < kMaxSignificantDigits) {
        kept += c;
        if (point) --places;
      } else if (!point) {
        ++places;  // a dropped digit still holds its place
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++i;
  }

  bool exponent_letter = false;
  std::int64_t exponent = 0;
  if (const char c = peek(); c == 'E' || c == 'e' || c == 'D' || c == 'd') {
    exponent_letter = true;
    ++i;
    bool exponent_negative = false;
    if (const char sign = peek(); sign == '+' || sign == '-') {
      exponent_negative = sign == '-';
      ++i;
    }
    for (char digit = peek(); is_decimal_digit(digit); digit = peek()) {
      exponent = std::min(exponent * 10 + (digit - '0'), kExponentClamp);
      ++i;
    }
    if (exponent_negative) exponent = -exponent;
  }

  Reading reading;
  reading.suffix = peek();
  if (!kept.empty()) {
    const double magnitude =
        decimal_magnitude(kept, places + exponent, reading.overflowed);
    // A magnitude too small for a double is 0, and 0 has no sign.
    reading.value = negative && magnitude != 0.0 ? -magnitude : magnitude;
  }
  const bool whole =
      any_digit && !point && !exponent_letter && !reading.overflowed;
  reading.suits_percent =
      whole && reading.value >= INT16_MIN && reading.value <= INT16_MAX;
  reading.suits_ampersand =
      whole && reading.value >= INT32_MIN && reading.value <= INT32_MAX;
  return reading;
}

}  // namespace

std::string read_command_tail(const std::vector<std::string>& arguments) {
  std::string joined;
  for (const std::string& argument : arguments) {
    if (&argument != &arguments.front()) joined += ' ';
    joined += argument;
  }

  std::string tail;
  std::size_t i = joined.find_first_not_of(' ');
  for (; i < joined.size(); ++i) {
    const char c = joined[i];
    if (c == '\r' || c == '\0') break;
    tail += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return tail;
}

double read_number(std::string_view text) {
  while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
  const Reading reading = !text.empty() && text.front() == '&'
                              ? read_radix(text.substr(1))
                              : read_decimal(text);

  // The type-suffix check comes first: 1E400% is a mismatch, not overflow.
  if ((reading.suffix == '%' && !reading.suits_percent) ||
      (reading.suffix == '&' && !reading.suits_ampersand)) {
    ending::raise_failure("Type mismatch");
  }
  if (reading.overflowed) ending::raise_failure("Overflow");
  return reading.value;
}

std::int16_t round_to_int16(double value) {
  // Everything from -32768.5 (a half that goes to the even -32768) up to but
  // not including 32767.5 (which would go to 32768) rounds into range. NaN
  // fails both comparisons and fails too.
  if (!(value >= -32768.5 && value < 32767.5))
    ending::raise_failure("Overflow");
  // No library rounding: some run-times' round() takes the double just below
  // 0.5 up to 1. The conversion truncates towards 0, and the fraction left is
  // exact, since it holds only bits that `value` has.
  const auto whole = static_cast<std::int32_t>(value);
  const double fraction = value - whole;
  const bool odd = whole % 2 != 0;
  std::int32_t rounded = whole;
  if (fraction > 0.5 || (fraction == 0.5 && odd)) {
    ++rounded;
  } else if (fraction < -0.5 || (fraction == -0.5 && odd)) {
    --rounded;
  }
  return static_cast<std::int16_t>(rounded);
}

std::int16_t delay_value(std::string_view text) {
  return round_to_int16(read_number(text));
}

}  // namespace command
