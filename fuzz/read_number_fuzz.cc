// Feeds arbitrary bytes to the argument rules and checks what callers rely
// on: a failure is one of the two messages, a number read is finite and never
// -0, a delay is the reading rounded, a command tail keeps its promises, and
// neither leading white space nor letter case changes what is read (the
// command reads its number from the raised tail). The first eight bytes, as
// a double, are rounded to 16 bits too, against the C library's rounding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ending/ending.h"
#include "pause/arguments.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_known_failure(const ending::Failure& failure) {
  return failure.message == "Overflow" || failure.message == "Type mismatch";
}

// round_to_int16(value) as the C library's rounding (to nearest, halves to
// even, in the default rounding mode) gives it: the rounded value, or
// "Overflow" outside 16 bits and for NaN.
std::string expected_rounding(double value) {
  const double rounded = std::nearbyint(value);
  if (!(rounded >= INT16_MIN && rounded <= INT16_MAX)) return "Overflow";
  return std::to_string(static_cast<int>(rounded));
}

std::string rounding_of(double value) {
  try {
    return std::to_string(command::round_to_int16(value));
  } catch (const ending::Failure& failure) {
    return failure.message;
  }
}

// read_number(text) as its failure message, or as the bits of its value.
std::string reading_of(std::string_view text) {
  try {
    const double value = command::read_number(text);
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  } catch (const ending::Failure& failure) {
    return "failure " + failure.message;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  double value = 0.0;
  bool read = false;
  try {
    value = command::read_number(text);
    read = true;
    check(std::isfinite(value));
    check(!(value == 0.0 && std::signbit(value)));
  } catch (const ending::Failure& failure) {
    check(is_known_failure(failure));
  }

  try {
    const std::int16_t delay = command::delay_value(text);
    // delay_value is round_to_int16 of the same reading: it cannot succeed
    // where the reading failed, and it lies within half of the value.
    check(read);
    check(std::fabs(value - delay) <= 0.5);
  } catch (const ending::Failure& failure) {
    check(is_known_failure(failure));
  }
  if (read) check(rounding_of(value) == expected_rounding(value));
  if (size >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    check(rounding_of(raw) == expected_rounding(raw));
  }

  const std::string reading = reading_of(text);
  check(reading_of(" \t\n" + std::string(text)) == reading);
  std::string raised(text);
  for (char& c : raised) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  check(reading_of(raised) == reading);

  // The same bytes as the arguments, split at the first space if there is
  // one, so that joining is exercised too.
  std::vector<std::string> arguments;
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) {
    arguments.emplace_back(text);
  } else {
    arguments.emplace_back(text.substr(0, space));
    arguments.emplace_back(text.substr(space + 1));
  }
  const std::string tail = command::read_command_tail(arguments);
  check(tail.size() <= text.size());
  check(tail.empty() || tail.front() != ' ');
  for (const char c : tail) {
    check(c != '\r' && c != '\0' && !(c >= 'a' && c <= 'z'));
  }
  check(tail == command::read_command_tail(arguments));
  return 0;
}
