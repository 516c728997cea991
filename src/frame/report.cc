/*
 * Builds the frame's own texts as strings; writing them is left to the caller.
 */
#include "frame/report.h"

#include <cstdio>

namespace frame {

std::string failure_report(std::string_view message,
                           command::CodeAddress address) {
  // Room for XXXX:XXXX, nine characters, and the terminating NUL.
  char hex[10];
  std::snprintf(hex, sizeof hex, "%04X:%04X", address.block, address.offset);
  std::string report = "\r\n";
  report += message;
  report += " in ";
  report += "module ";
  report += kModuleName;
  report += " at address ";
  report += hex;
  report += "\r\n";
  return report;
}

std::string no87_echo(const char* value) {
  if (value == nullptr) return {};
  // Only leading spaces go: "  A " becomes "A " plus 13 10.
  std::string_view text(value);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return {};
  return std::string(text) + "\r\n";
}

}  // namespace frame
