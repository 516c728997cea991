// The program's own texts, as the tests expect them.
#pragma once

#include <string>

namespace testing_support {

// The blanking of the countdown or prompt line.
inline const std::string kBlanks(28, ' ');
inline const std::string kPromptText = "Press any key to continue...";
inline const std::string kCountdownTemplate = "Pausing for ## seconds...";
inline const std::string kReturnPrompt = "Hit any key to return to system";

// The countdown text for `n` seconds left, its number right-aligned in two.
inline std::string countdown_text(int n) {
  // Appended piece by piece: g++ 12 at -O3 sees a false overlap in
  // `" " + std::to_string(n)` (-Wrestrict).
  std::string text = "Pausing for ";
  if (n < 10) text += ' ';
  text += std::to_string(n);
  text += " seconds...";
  return text;
}

// The failure report's line for `message` at `address`, without its line
// ends.
inline std::string report_line(const std::string& message,
                               const std::string& address = "1000:0057") {
  return message + " in module QUARNDEL at address " + address;
}

}  // namespace testing_support
