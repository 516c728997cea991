// The program's own texts, as the end-to-end tests expect them.
#pragma once

#include <string>

namespace testing_support {

// The blanking of the countdown or prompt line.
inline const std::string kBlanks(28, ' ');
inline const std::string kPromptText = "Press any key to continue...";

// The countdown text for `n` seconds left, its number right-aligned in two.
inline std::string countdown_text(int n) {
  const std::string field =
      n < 10 ? " " + std::to_string(n) : std::to_string(n);
  return "Pausing for " + field + " seconds...";
}

}  // namespace testing_support
