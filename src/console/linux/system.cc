// What Linux adds to the POSIX layer's waits.
#include <sys/prctl.h>

#include <csignal>
#include <span>

#include "console/posix/wait.h"

namespace console {

namespace {

constexpr int kLinuxEndingSignals[] = {SIGPWR, SIGSTKFLT};

}  // namespace

std::span<const int> system_ending_signals() { return kLinuxEndingSignals; }

void reduce_timer_slack() {
  // The default 50 us of timer slack would make every wait end that much
  // after its tick boundary.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace console
