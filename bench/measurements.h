// The measurements of the whole-command benchmark, each adding its rows,
// with their floors, to one table.
#pragma once

#include <string>

#include "figures.h"
#include "processes.h"

namespace bench {

struct Programs {
  std::string pause, floor_return, floor_countdown;
  // Optional: the ppoll waiter's build, the shared run-time's and the
  // C++ floor linked as that one is.
  std::string ppoll, shared, floor_return_cxx;
};

// What every measurement is given: the programs, where to run them, where
// to put their rows and samples.
struct Bench {
  Programs programs;
  const Cpus& cpus;
  const DesktopHome& desktop;
  Table& table;
  std::string data;  // the folder for the samples; empty: none kept
};

// Start-up: exec to exit of commands that do not wait, with no terminal,
// `runs` times each, one after another on one CPU.
void measure_start_up(const Bench& b, int runs);
// Precision: how late each one-second wait of a `seconds` countdown ends
// after its tick boundary, in `copies` runs at once.
void measure_precision(const Bench& b, int copies, int seconds);
// Cost of a whole countdown: CPU and voluntary switches, in `rounds` rounds.
void measure_cost(const Bench& b, int rounds);
// CPU a wait, from `copies` pairs of `seconds` countdowns.
void measure_per_wait(const Bench& b, int copies, int seconds);
// Spawn to exit and spawn to the first text on a pty, `rounds` of each.
void measure_pty_times(const Bench& b, int rounds);
// Key latency: key byte on the master to the next countdown text.
void measure_keys(const Bench& b, int keys);
// Peak memory, the median of `copies` runs of each command.
void measure_memory(const Bench& b, Launcher& launcher, int copies);
// `count` countdowns started together.
void measure_many(const Bench& b, int count);

}  // namespace bench
