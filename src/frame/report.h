// The texts the frame writes on its own: the failure report and the "NO87"
// echo.
#pragma once

#include <string>
#include <string_view>

#include "pause/pause_command.h"

namespace frame {

inline constexpr std::string_view kModuleName = "QUARNDEL";
inline constexpr std::string_view kReturnPrompt =
    "Hit any key to return to system";

// 13 10, the message, " in module QUARNDEL at address ", the code address
// as XXXX:XXXX in upper-case hex, 13 10.
std::string failure_report(std::string_view message,
                           command::CodeAddress address);

// What the "NO87" variable's value makes the program write before anything
// else: the value without its leading blanks and 13 10, or nothing when
// that is empty (or the variable is not set, `value` null).
std::string no87_echo(const char* value);

}  // namespace frame
