// What the run changes on the Windows console, each change recorded with its
// undo at the moment it is made, and the one give-back that runs the undos
// backwards once: at the normal end, after the failure report, and from the
// console's close, logoff and shutdown events, which arrive on a thread of
// their own while the main thread may be anywhere.
#pragma once

#include <windows.h>

#include "console/windows/program_console.h"

namespace console {

// The console's input or output mode as found; put back at the end.
void record_mode(HANDLE console, DWORD found);
// The cursor's size and visibility as found.
void record_cursor(HANDLE output, const CONSOLE_CURSOR_INFO& found);
// The text attribute as found.
void record_attribute(HANDLE output, WORD found);
// timeBeginPeriod(1) was called.
void record_timer_period();

// give_back_everything(), which runs them, is declared in
// console/windows/program_console.h.

}  // namespace console
