// What the frame's start-up and end take from the Windows console, declared
// without <windows.h>, which stays inside the console.
#pragma once

#include <memory>
#include <string_view>

#include "console/system_console.h"

namespace console {

// Whether standard input and standard output are the console, decided once
// at start.
struct Streams {
  bool input_is_console = false;
  bool output_is_console = false;
};

// Writes `first_output` (the "NO87" echo), then takes over the console as
// found.
std::unique_ptr<SystemConsole> open_console(Streams streams,
                                            std::string_view first_output);

// Runs every undo the run recorded, the last first. Only the first call does
// anything; safe from any thread.
void give_back_everything();

}  // namespace console
