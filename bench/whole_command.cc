// The whole command, run as whole processes, beside the floor (C programs
// that do the same visible work and no more) and beside what a script would
// run in its place, all in one run; prints one table of figures, peers,
// ratios and targets.
// Usage: whole_command PAUSE FLOOR_RETURN FLOOR_COUNTDOWN [DATA_DIR]
//        [--quick] [--ppoll PAUSE_PPOLL]
//        [--shared PAUSE_SHARED FLOOR_RETURN_CXX]
// DATA_DIR receives the lateness samples (microseconds, one a line) that
// the README's plot is drawn from. PAUSE_PPOLL, the same program built
// with the ppoll waiter, has its lateness measured in the same run;
// PAUSE_SHARED, the program linked with the shared C++ library, its
// start-up, beside FLOOR_RETURN_CXX, a C++ program doing nothing, linked so.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "figures.h"
#include "measurements.h"
#include "processes.h"

int main(int argc, char** argv) {
  using namespace bench;
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s PAUSE FLOOR_RETURN FLOOR_COUNTDOWN [DATA_DIR] "
                 "[--quick] [--ppoll PAUSE] [--shared PAUSE FLOOR]\n",
                 argv[0]);
    return 2;
  }
  Launcher launcher;  // first, while this process is small
  Programs programs{.pause = absolute(argv[1]),
                    .floor_return = absolute(argv[2]),
                    .floor_countdown = absolute(argv[3]),
                    .ppoll = {},
                    .shared = {},
                    .floor_return_cxx = {}};
  std::string data;
  bool quick = false;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--ppoll") == 0 && i + 1 < argc) {
      programs.ppoll = absolute(argv[++i]);
    } else if (std::strcmp(argv[i], "--shared") == 0 && i + 2 < argc) {
      programs.shared = absolute(argv[++i]);
      programs.floor_return_cxx = absolute(argv[++i]);
    } else {
      data = argv[i];
    }
  }
  // Only the runs that are paired or interleaved are pinned; the rest (the
  // lateness, the keys, many at once) are spread by the scheduler as a
  // script's commands would be.
  const Cpus cpus;
  signal(SIGPIPE, SIG_IGN);
  const DesktopHome desktop;
  Table table;
  const Bench bench{.programs = programs,
                    .cpus = cpus,
                    .desktop = desktop,
                    .table = table,
                    .data = data};
  // Quick: the same table from fewer samples, for a look, not for the record.
  const int runs = quick ? 100 : 1000;
  std::fprintf(stderr, "start-up...\n");
  measure_start_up(bench, runs);
  std::fprintf(stderr, "precision (about %d s)...\n", quick ? 10 : 60);
  measure_precision(bench, quick ? 4 : 17, quick ? 9 : 59);
  const int rounds = quick ? 2 : 7;
  std::fprintf(stderr, "cost of a countdown (about %d s)...\n", rounds * 11);
  measure_cost(bench, rounds);
  std::fprintf(stderr, "a wait (about %d s)...\n", quick ? 12 : 102);
  measure_per_wait(bench, quick ? 2 : 4, quick ? 9 : 99);
  std::fprintf(stderr, "spawn to exit and to the first text...\n");
  measure_pty_times(bench, quick ? 20 : 200);
  std::fprintf(stderr, "key latency...\n");
  measure_keys(bench, quick ? 30 : 201);
  std::fprintf(stderr, "memory...\n");
  measure_memory(bench, launcher, quick ? 3 : 7);
  std::fprintf(stderr, "many at once...\n");
  measure_many(bench, 200);
  table.print();
  return 0;
}
