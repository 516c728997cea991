#include "pause/arguments.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "ending/ending.h"
#include "test_support.h"

namespace {

using testing_support::failure_of;

// The shortest text that reads back as exactly `value` ("0.1", "5e-324",
// "-0"), so that a table can name a double exactly.
std::string exact(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// read_number(text) as a table cell: its value, or its failure message.
std::string reading_of(std::string_view text) {
  std::string value;
  const std::string failure =
      failure_of([&] { value = exact(command::read_number(text)); });
  return failure.empty() ? value : failure;
}

struct ReadingCase {
  std::string text;
  std::string expected;  // reading_of(text)
};

void expect_readings(const std::vector<ReadingCase>& cases) {
  for (const ReadingCase& c : cases) {
    EXPECT_EQ(reading_of(c.text), c.expected) << "text [" << c.text << "]";
  }
}

TEST(ArgumentsTest, TellingInputs) {
  // What the command does with a command line: "prompt" when the tail
  // selects the key prompt, otherwise the delay or the failure message.
  auto outcome = [](const std::string& tail) {
    if (tail.empty() || tail == "0") return std::string("prompt");
    std::int16_t delay = 0;
    const std::string failure =
        failure_of([&] { delay = command::delay_value(tail); });
    return failure.empty() ? std::to_string(delay) : failure;
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
    std::string outcome;
  };
  const Case cases[] = {
      // The two texts that select the prompt, and near misses.
      {{}, "", "prompt"},
      {{"   "}, "", "prompt"},
      {{" ", "  "}, "", "prompt"},
      {{"0"}, "0", "prompt"},
      {{"   0"}, "0", "prompt"},
      {{"00"}, "00", "0"},
      {{"0 "}, "0 ", "0"},
      {{"\t0"}, "\t0", "0"},
      // Plain numbers, rounded halves to even.
      {{"7"}, "7", "7"},
      {{"  7"}, "7", "7"},
      {{"7   "}, "7   ", "7"},
      {{"5.5"}, "5.5", "6"},
      {{"4.5"}, "4.5", "4"},
      {{"2.5"}, "2.5", "2"},
      {{"0.5"}, "0.5", "0"},
      {{"-3"}, "-3", "-3"},
      {{"100"}, "100", "100"},
      {{"32767.4"}, "32767.4", "32767"},
      {{"32767.5"}, "32767.5", "Overflow"},
      {{"32768"}, "32768", "Overflow"},
      {{"-32769"}, "-32769", "Overflow"},
      // Text after the number, and text without one.
      {{"abc"}, "ABC", "0"},
      {{"12abc"}, "12ABC", "12"},
      {{"7", "seconds"}, "7 SECONDS", "7"},
      {{"1", "2"}, "1 2", "12"},
      {{"1,5"}, "1,5", "1"},
      {{"  -2.5e1x"}, "-2.5E1X", "-25"},
      // Exponents.
      {{"1e1"}, "1E1", "10"},
      {{"2.5e1"}, "2.5E1", "25"},
      {{"1d1"}, "1D1", "10"},
      {{"5e"}, "5E", "5"},
      {{"1e400"}, "1E400", "Overflow"},
      {{"1e-400"}, "1E-400", "0"},
      // Radix forms.
      {{"&h10"}, "&H10", "16"},
      {{"&HFFFF"}, "&HFFFF", "-1"},
      {{"&O17"}, "&O17", "15"},
      {{"&"}, "&", "0"},
      // Type-suffix characters.
      {{"5%"}, "5%", "5"},
      {{"1.5%"}, "1.5%", "Type mismatch"},
      {{"32768%"}, "32768%", "Type mismatch"},
      {{"32768&"}, "32768&", "Overflow"},
  };
  for (const Case& c : cases) {
    const std::string tail = command::read_command_tail(c.arguments);
    EXPECT_EQ(tail, c.tail);
    EXPECT_EQ(outcome(tail), c.outcome) << "tail [" << tail << "]";
  }
}

TEST(ArgumentsTest, CommandTailForming) {
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  };
  const Case cases[] = {
      // Joined with single spaces; only leading spaces are skipped.
      {{"a", "", "b"}, "A  B"},
      {{"", "5"}, "5"},
      {{"  \t 5"}, "\t 5"},
      {{"\n5"}, "\n5"},
      {{"5  ", " "}, "5    "},
      // Only a to z are raised; their neighbours and bytes 128-255 stay.
      {{"`az{@AZ["}, "`AZ{@AZ["},
      {{"\x80\xe9z\xff"}, "\x80\xe9Z\xff"},
      {{"\x01\x1b\x7f"}, "\x01\x1b\x7f"},
      // Cut at the first carriage return or NUL, wherever it comes.
      {{"12\r34"}, "12"},
      {{std::string("12\0 34", 6)}, "12"},
      {{"1", "\r2"}, "1 "},
      {{"  \r5"}, ""},
      {{"1\n2\r"}, "1\n2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command::read_command_tail(c.arguments), c.tail);
  }
}

TEST(ArgumentsTest, RadixForms) {
  expect_readings({
      // Hexadecimal and octal, either case, with or without the "O".
      {"&H10", "16"},
      {"&hAbC", "2748"},
      {"&O17", "15"},
      {"&o17", "15"},
      {"&17", "15"},
      {"  &H10", "16"},
      // 16-bit patterns below 65536, 32-bit ones above, or before "&".
      {"&H7FFF", "32767"},
      {"&H8000", "-32768"},
      {"&HFFFF", "-1"},
      {"&HFFFF&", "65535"},
      {"&H10000", "65536"},
      {"&H7FFFFFFF", "2147483647"},
      {"&H80000000", "-2147483648"},
      {"&HFFFFFFFF", "-1"},
      {"&O37777777777", "-1"},
      // Signs: "-" negates modulo 2^32.
      {"&H-10", "-16"},
      {"&H+10", "16"},
      {"&-5", "-5"},
      {"&H-0", "0"},
      {"&H-FFFF", "-65535"},
      {"&H-FFFFFFFF", "1"},
      {"&H--1", "0"},
      // The number ends at the first non-digit of its radix; a space too.
      {"&H1 0", "1"},
      {"& 5", "0"},
      {"&H", "0"},
      {"&HG", "0"},
      {"&O78", "7"},
      {"&8", "0"},
      {"&X5", "0"},
      // Digits past 32 bits overflow.
      {"&H100000000", "Overflow"},
      {"&HFFFFFFFFF", "Overflow"},
      {"&H-100000000", "Overflow"},
      {"&O40000000000", "Overflow"},
      {"&H123456789ABC#", "Overflow"},
  });
}

TEST(ArgumentsTest, DecimalForms) {
  expect_readings({
      // White space (space, tab, line feed) is skipped anywhere inside.
      {"1 2", "12"},
      {"- 5", "-5"},
      {"1 E 2", "100"},
      {" \t\n1\t.\n5", "1.5"},
      {"1E - 2", "0.01"},
      // One sign only.
      {"+5", "5"},
      {"--5", "0"},
      {"+-5", "0"},
      {"+", "0"},
      {"-", "0"},
      {"-0", "0"},
      {"-0.00E5", "0"},
      // Nothing that starts a number.
      {"", "0"},
      {".", "0"},
      {"E5", "0"},
      {"$5", "0"},
      {"#", "0"},
      {"!", "0"},
      // The mantissa: at most one point, anywhere.
      {".5", "0.5"},
      {"5.", "5"},
      {"007.50", "7.5"},
      {"1.2.3", "1.2"},
      // The exponent: E or D right after the mantissa, digits optional.
      {"5E", "5"},
      {"5E+", "5"},
      {"5D-", "5"},
      {"5d2", "500"},
      {"1e-1", "0.1"},
      {"1EE2", "1"},
      {"1E2E3", "100"},
      {"1.5E1.5", "15"},
      {"5 X2", "5"},
      {"1E" + std::string(200, '0') + "3", "1000"},
      // Only 18 significant digits take part; the rest hold places as
      // zeros. Leading zeros are no significant digits.
      {"12345678901234567890123", "1.2345678901234568e+22"},
      {"123456789012345678.9", "123456789012345680"},
      {"0.000000000000000000123456789012345678999", "1.2345678901234568e-19"},
      // Correctly rounded, halves to even, from the kept digits alone.
      {"0.1", "0.1"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1.00000000000000011", "1"},
      {"1.00000000000000012", "1.0000000000000002"},
      {"1.00000000000000011102230246251565404236316680908203125001", "1"},
      {"9007199254740993", "9007199254740992"},
      {"9007199254740995", "9007199254740996"},
      {"9007199254740993.00000001", "9007199254740992"},
      {"2.2250738585072011E-308", "2.225073858507201e-308"},
      // The overflow point is halfway between the largest double and 2^1024:
      // 1.797693134862315807937...E308.
      {"1.79769313486231580E308", "1.7976931348623157e+308"},
      {"-1.79769313486231580E308", "-1.7976931348623157e+308"},
      {"1.79769313486231581E308", "Overflow"},
      {"-1.79769313486231581E308", "Overflow"},
      {"1797693134862315809E290", "1.7976931348623157e+308"},
      {"1.7976931348623159E308", "Overflow"},
      {"0.001E311", "1e+308"},
      {"1E309", "Overflow"},
      // Huge exponents overflow; tiny ones give 0, and 0 has no sign.
      {"1E99999999999", "Overflow"},
      {"1E" + std::string(30, '9'), "Overflow"},
      {"0E99999999999", "0"},
      {"1E-99999999999", "0"},
      {"-1E-400", "0"},
      {"4.9406564584124654E-324", "5e-324"},
      {"2.47032822920623272E-324", "0"},
      {"2.47032822920623273E-324", "5e-324"},
  });
}

TEST(ArgumentsTest, OnlyTheFirst255CharactersAreLookedAt) {
  const std::string zeros254(254, '0');
  const std::string zeros255(255, '0');
  expect_readings({
      {zeros254 + "7", "7"},
      {zeros255 + "7", "0"},
      {"   " + zeros254 + "7", "7"},  // leading white space does not count
      {"1.5" + std::string(251, ' ') + "%", "Type mismatch"},
      {"1.5" + std::string(252, ' ') + "%", "1.5"},
      // Counted from after the radix prefix.
      {"&H" + zeros254 + "1", "1"},
      {"&H" + zeros255 + "1", "0"},
      {"&" + zeros254 + "1", "1"},
      {"&" + zeros255 + "1", "0"},
      // "&" right after the digits makes a 32-bit pattern only in view.
      {"&H" + std::string(250, '0') + "FFFF&", "65535"},
      {"&H" + std::string(251, '0') + "FFFF&", "-1"},
  });
}

TEST(ArgumentsTest, TypeSuffixChecks) {
  expect_readings({
      // "#" and "!" suit any number; other characters are ignored.
      {"5#", "5"},
      {"1.5!", "1.5"},
      {"5$", "5"},
      // "%": a whole decimal number from -32768 to 32767.
      {"5%", "5"},
      {"5 %", "5"},
      {"0%", "0"},
      {"-32768%", "-32768"},
      {"32767%", "32767"},
      {"32768%", "Type mismatch"},
      {"-32769%", "Type mismatch"},
      {"1.5%", "Type mismatch"},
      {"5.%", "Type mismatch"},
      {"1E1%", "Type mismatch"},
      {"5E%", "Type mismatch"},
      {"%", "Type mismatch"},
      {"-%", "Type mismatch"},
      {".%", "Type mismatch"},
      // "&": a whole decimal number of 32 bits.
      {"32768&", "32768"},
      {"2147483647&", "2147483647"},
      {"-2147483648&", "-2147483648"},
      {"2147483648&", "Type mismatch"},
      {"-2147483649&", "Type mismatch"},
      {"1.5&", "Type mismatch"},
      {"-&", "Type mismatch"},
      // The suffix check comes before the overflow check.
      {"1E400%", "Type mismatch"},
      {"1E400&", "Type mismatch"},
      {"1E400#", "Overflow"},
      {"1E400", "Overflow"},
      // Radix numbers: V below 2^31, or at most 2^31 after "-".
      {"&HFFFF%", "-1"},
      {"&H8000%", "-32768"},
      {"&H-8000%", "-32768"},
      {"&H%", "0"},
      {"&H1 %", "1"},
      {"&H7FFFFFFF&", "2147483647"},
      {"&H7FFFFFFF%", "Type mismatch"},
      {"&H80000000&", "Type mismatch"},
      {"&H80000000%", "Type mismatch"},
      {"&HFFFFFFFF%", "Type mismatch"},
      {"&H-80000000&", "-2147483648"},
      {"&H-80000000%", "Type mismatch"},
      {"&H-80000001&", "Type mismatch"},
      // Past 32 bits the number is no whole 32-bit number.
      {"&H100000000%", "Type mismatch"},
      {"&H100000000&", "Type mismatch"},
      {"&H123456789ABC&", "Type mismatch"},
  });
}

TEST(ArgumentsTest, RoundToInt16) {
  struct Case {
    double value;
    std::string expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      // Nearest, halves to even.
      {0.5, "0"},
      {1.5, "2"},
      {2.5, "2"},
      {3.5, "4"},
      {-0.5, "0"},
      {-1.5, "-2"},
      {-2.5, "-2"},
      // Next to a half, the way some run-times' round() goes wrong.
      {0.49999999999999994, "0"},
      {-0.49999999999999994, "0"},
      {std::nextafter(0.5, 1.0), "1"},
      {std::nextafter(1.5, 0.0), "1"},
      {std::nextafter(-1.5, 0.0), "-1"},
      {2.5000000000000004, "3"},
      {32766.5, "32766"},
      {-32767.5, "-32768"},
      {-7.6, "-8"},
      // The range.
      {32767.4, "32767"},
      {std::nextafter(32767.5, 0.0), "32767"},
      {32767.5, "Overflow"},
      {32768.0, "Overflow"},
      {-32768.5, "-32768"},
      {std::nextafter(-32768.5, -inf), "Overflow"},
      {-32769.0, "Overflow"},
      {1e300, "Overflow"},
      {inf, "Overflow"},
      {-inf, "Overflow"},
      {nan, "Overflow"},
  };
  for (const Case& c : cases) {
    std::int16_t rounded = 0;
    const std::string failure =
        failure_of([&] { rounded = command::round_to_int16(c.value); });
    EXPECT_EQ(failure.empty() ? std::to_string(rounded) : failure, c.expected)
        << "value " << exact(c.value);
  }
}

}  // namespace
