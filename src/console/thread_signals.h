// Starting a helper thread so that it takes none of the program's signals.
#pragma once

#include <functional>

namespace console {

// Runs `start`, which starts a thread, with every signal blocked but the
// thread's own faults: termination signals then reach the waits, and a stop
// or continue the main thread, which hands the terminal back and takes it
// over again. Where the system has no such signals, just runs `start`.
void start_without_signals(const std::function<void()>& start);

}  // namespace console
