// The rules by which the command line becomes the delay in seconds. All are
// pure functions of their text; the only effect they have is a failure, which
// ends the program through ending::raise_failure() and never returns here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace command {

// The command tail from the program's arguments (argv[1..]) joined with
// single spaces: leading spaces (32, nothing else) skipped, the copy cut at
// the first carriage return or NUL, a to z raised to A to Z. Everything else,
// tabs, bytes 128 to 255 and trailing spaces included, is kept as it is.
// The same arguments always give the same text.
std::string read_command_tail(const std::vector<std::string>& arguments);

// The number at the start of `text`, 0 when there is none. Reads "&H" hex,
// "&O" or "&" octal, or a decimal number with white space allowed inside;
// whatever follows the number and its type-suffix character is ignored.
// Fails with "Type mismatch" when a type-suffix character ("%" or "&") does
// not suit the number, and with "Overflow" when a decimal number lies beyond
// the range of a double or a radix number needs more than 32 bits. The result
// is always finite, and never -0.
double read_number(std::string_view text);

// `value` rounded to the nearest integer, halves to the even one. Fails with
// "Overflow" when that lies outside -32768 to 32767, and for NaN.
std::int16_t round_to_int16(double value);

// round_to_int16(read_number(text)): the delay before the cap.
std::int16_t delay_value(std::string_view text);

}  // namespace command
