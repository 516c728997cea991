/*
 * Checks the exact bytes returned by frame::failure_report and frame::no87_echo, line ends
 * included.
 */
#include "frame/report.h"

#include <gtest/gtest.h>

#include "program_texts.h"

namespace {

using testing_support::report_line;

TEST(ReportTest, FailureReportBytes) {
  EXPECT_EQ(frame::failure_report("Overflow", {0x1000, 0x0057}),
            "\r\n" + report_line("Overflow") + "\r\n");
  // Both address halves are four upper-case hex digits, zero-padded: 0x00ef becomes 00EF.
  EXPECT_EQ(frame::failure_report("Type mismatch", {0xABCD, 0x00ef}),
            "\r\n" + report_line("Type mismatch", "ABCD:00EF") + "\r\n");
}

TEST(ReportTest, No87Echo) {
  struct Case {
    const char* value;
    std::string echo;
  };
  // Leading spaces go, but trailing ones and a leading tab stay; an empty rest gets no line end.
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"   ", ""},
      {"x", "x\r\n"},
      {"  no coprocessor ", "no coprocessor \r\n"},
      {"\tx", "\tx\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(frame::no87_echo(c.value), c.echo);
}

}  // namespace
