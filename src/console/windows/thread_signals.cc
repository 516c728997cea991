#include "console/thread_signals.h"

namespace console {

// Console control events reach their own handler thread, never this one.
void start_without_signals(const std::function<void()>& start) { start(); }

}  // namespace console
