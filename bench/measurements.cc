#include "measurements.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "console/ticks.h"

namespace bench {

namespace {

// How far `at` lies after the last tick boundary before it.
std::int64_t after_boundary_ns(std::int64_t at) {
  return at - console::tick_boundary_ns(console::tick_index_at(at));
}

bool is_countdown_step(const std::string& bytes) {
  return bytes.find("seconds...") != std::string::npos ||
         bytes.find(std::string(28, ' ')) != std::string::npos;
}

// When each wait of a countdown ended: the first output after each
// countdown text (the next text, or the blanking after the last).
std::vector<std::int64_t> wait_ends(
    const std::vector<PtyChild::Chunk>& chunks) {
  std::vector<std::int64_t> ends;
  bool after_text = false;
  for (const auto& chunk : chunks) {
    if (after_text) ends.push_back(chunk.at);
    after_text = chunk.bytes.find("seconds...") != std::string::npos;
  }
  return ends;
}

// How late each wait of `pause SECONDS` on a pty ends after its tick
// boundary, in `copies` runs at once.
std::vector<double> countdown_lateness(const std::string& pause, int copies,
                                       int seconds) {
  auto runs = in_parallel<std::vector<double>>(copies, [&](int) {
    PtyChild child(Argv{pause, std::to_string(seconds)}, Answers::kXterm);
    child.finish();
    std::vector<double> late;
    for (const std::int64_t end : wait_ends(child.chunks())) {
      late.push_back(after_boundary_ns(end) / 1e3);
    }
    return late;
  });
  std::vector<double> all;
  for (auto& v : runs) all.insert(all.end(), v.begin(), v.end());
  return all;
}

using Job = std::function<Usage()>;

Job on_pty(Argv argv, Answers answers, Env env = {}) {
  return [=] {
    PtyChild child(argv, answers, env);
    return child.finish();
  };
}

Job on_pipes(Argv argv) {
  return [=] { return run_detached(argv, {}, true); };
}

// Two jobs that do the same visible work: pause's and the floor's.
struct Pair {
  Job ours, floor;
};
// What each of a pair's runs used: [0] pause's, [1] the floor's.
using PairUsage = std::vector<Usage>;

// Runs both of `pair` at the same time on `cpu`; who starts first
// alternates with `round`.
PairUsage run_pair(const Pair& pair, int cpu, int round) {
  Cpus::pin_here(cpu);
  PairUsage both(2);
  const int first = round % 2;
  std::thread other([&] {
    Cpus::pin_here(cpu);
    both[1 - first] = (1 - first == 0 ? pair.ours : pair.floor)();
  });
  both[first] = (first == 0 ? pair.ours : pair.floor)();
  other.join();
  return both;
}

// Runs both of `pair` one after the other on `cpu`, in an order that
// alternates with `round`: for wall times, which a neighbour would lengthen.
PairUsage run_pair_in_turn(const Pair& pair, int cpu, int round) {
  Cpus::pin_here(cpu);
  PairUsage both(2);
  const int first = round % 2;
  both[first] = (first == 0 ? pair.ours : pair.floor)();
  both[1 - first] = (1 - first == 0 ? pair.ours : pair.floor)();
  return both;
}

double median_of(const std::vector<Usage>& usages,
                 const std::function<double(const Usage&)>& field) {
  std::vector<double> values;
  for (const Usage& u : usages) values.push_back(field(u));
  return spread_of(values).median;
}

double cpu_of(const Usage& u) { return u.cpu_ms; }
double wall_of(const Usage& u) { return u.wall_ms; }

}  // namespace

// Start-up: exec to exit of commands that do not wait, with no terminal,
// one after another on one CPU, interleaved so that a slower phase of a
// loaded machine falls on all of them alike.
void measure_start_up(const Bench& b, int runs) {
  const Programs& p = b.programs;
  struct Command {
    std::string name;
    Argv argv;
    Env env;
  };
  std::vector<Command> commands = {
      {"pause -1", {p.pause, "-1"}, {}},
      {"C return 0", {p.floor_return}, {}},
      {"pause 32768 (failure)", {p.pause, "32768"}, {}},
      {"/bin/true", {"/bin/true"}, {}},
      {"/bin/sleep 0, LANG=C", {"/bin/sleep", "0"}, {"LANG=C"}},
      {"/bin/sleep 0, " + user_lang(), {"/bin/sleep", "0"}, {user_lang()}},
      {"/bin/bash -c 'read -t 0', LANG=C",
       {"/bin/bash", "-c", "read -t 0"},
       {"LANG=C"}},
  };
  const std::size_t shared = commands.size();
  if (!p.shared.empty()) {
    commands.push_back({"pause -1, shared C++ library", {p.shared, "-1"}, {}});
    commands.push_back(
        {"C++ return 0, shared C++ library", {p.floor_return_cxx}, {}});
  }
  std::vector<std::vector<double>> ms(commands.size());
  std::thread([&] {
    Cpus::pin_here(b.cpus.for_index(0));
    for (int i = 0; i < runs; ++i) {
      for (std::size_t c = 0; c < commands.size(); ++c) {
        ms[c].push_back(
            run_detached(commands[c].argv, commands[c].env).wall_ms);
      }
    }
  }).join();
  std::vector<Spread> s;
  for (const auto& m : ms) s.push_back(spread_of(m));
  const std::string tail_label = tail_name(s[0]);
  auto figures = [](const Spread& x) {
    return format("%.3f / %.3f ms", x.median, tail(x));
  };
  const double ratio = s[0].median / s[1].median;
  b.table.add({"start-up, median / " + tail_label + ", pinned",
               "pause -1: " + figures(s[0]), commands[1].name, figures(s[1]),
               format("%.2f x", ratio), "<= 1.15 x", yes_no(ratio <= 1.15)});
  for (std::size_t c = 2; c < shared; ++c) {
    const bool ours =
        commands[c].argv[0] == p.pause || commands[c].argv[0] == p.shared;
    if (ours) {
      b.table.add({"", commands[c].name + ": " + figures(s[c]),
                   commands[1].name, "",
                   format("%.2f x", s[c].median / s[1].median), "", ""});
    } else {
      b.table.add({"", "", commands[c].name, figures(s[c]),
                   format("%.2f x", s[0].median / s[c].median), "", ""});
    }
  }
  if (p.shared.empty()) return;
  // As Debian links it: beside C's floor and beside C++'s, whose shared
  // run-time it cannot shed.
  b.table.add({"", commands[shared].name + ": " + figures(s[shared]),
               commands[1].name, "",
               format("%.2f x", s[shared].median / s[1].median), "", ""});
  b.table.add({"", "", commands[shared + 1].name, figures(s[shared + 1]),
               format("%.2f x", s[shared].median / s[shared + 1].median), "",
               ""});
}

// Precision: how late each one-second wait ends after its tick boundary,
// beside the kernel's own absolute sleep to the same boundaries with the
// same timer slack; `ppoll` (when given) is measured at the same time.
void measure_precision(const Bench& b, int copies, int seconds) {
  const Programs& p = b.programs;
  const std::string& data = b.data;
  const int steps = seconds;
  std::vector<double> reference;
  std::thread reference_thread([&] {
    auto runs = in_parallel<std::vector<double>>(copies, [&](int) {
      PtyChild child([&] {
        // pause sets the least slack Linux allows; so does its reference.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        std::int64_t boundary = console::tick_index_at(now_ns());
        for (int i = 0; i < steps + 1; ++i) {
          boundary += 18;
          const std::int64_t at = console::tick_boundary_ns(boundary);
          const timespec t{static_cast<time_t>(at / 1'000'000'000),
                           static_cast<long>(at % 1'000'000'000)};
          clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
          [[maybe_unused]] auto w = write(1, "x", 1);
        }
      });
      child.finish();
      std::vector<double> late;
      for (const auto& chunk : child.chunks())
        late.push_back(after_boundary_ns(chunk.at) / 1e3);
      return late;
    });
    for (auto& v : runs) reference.insert(reference.end(), v.begin(), v.end());
  });
  std::vector<double> ppoll_ours;
  std::thread ppoll_thread([&] {
    if (!p.ppoll.empty())
      ppoll_ours = countdown_lateness(p.ppoll, copies, seconds);
  });
  // pause, on the same machine at the same time as its reference.
  const std::vector<double> ours = countdown_lateness(p.pause, copies, seconds);
  ppoll_thread.join();
  reference_thread.join();

  save(data, "lateness_pause.txt", ours);
  save(data, "lateness_clock_nanosleep.txt", reference);
  if (!p.ppoll.empty()) save(data, "lateness_pause_ppoll.txt", ppoll_ours);

  const Spread o = spread_of(ours), r = spread_of(reference);
  auto figures = [](Spread x) {
    return format("%.0f / %.0f us", x.median, tail(x));
  };
  const std::string measure = "late after tick, median / " + tail_name(o);
  auto rows = [&](const std::string& name, const Spread& x) {
    const double ratio = x.median / r.median, ratio_tail = tail(x) / tail(r);
    b.table.add(
        {name.empty() ? measure : name,
         "pause " + std::to_string(seconds) + " on a pty: " + figures(x),
         "clock_nanosleep, abs., slack 1 ns", figures(r),
         format("%.2f / %.2f x", ratio, ratio_tail), "<= 1.2 x",
         yes_no(ratio <= 1.2 && ratio_tail <= 1.2)});
    b.table.add({"", "", "", "", "", tail_name(x) + " < 500 us",
                 yes_no(tail(x) < 500)});
  };
  rows("", o);
  if (p.ppoll.empty()) return;
  // The same targets: a system without epoll runs the same countdown.
  const Spread q = spread_of(ppoll_ours);
  rows("the same, ppoll waiter", q);
  b.table.add({"", "", "epoll waiter (above)", figures(o),
               format("%.2f / %.2f x", q.median / o.median, tail(q) / tail(o)),
               "", ""});
}

// Cost of a whole countdown: CPU and voluntary context switches of pause,
// each run paired with the floor that does the same visible work, the two
// at the same time on the same CPU; every pair has a CPU of its own, and
// the pairs move round the CPUs from one round to the next.
void measure_cost(const Bench& b, int rounds) {
  const Programs& p = b.programs;
  const std::string countdown =
      "for ((i = 10; i > 0; i--)); do printf '\\rPausing for %2d seconds...' "
      "$i; read -t 1; done";
  const Answers xterm = Answers::kXterm, silent = Answers::kNothing;
  enum PairName {
    kXterm9,
    kXtermNone,
    kSilent9,
    kSilentNone,
    kPipes9,
    kPipesNone,
    kDesktop9,
    kPeers,
    kPairs
  };
  const std::vector<Pair> pairs = {
      {on_pty({p.pause, "9"}, xterm), on_pty({p.floor_countdown, "9"}, xterm)},
      {on_pty({p.pause, "-1"}, xterm),
       on_pty({p.floor_countdown, "-1"}, xterm)},
      {on_pty({p.pause, "9"}, silent), on_pty({p.floor_countdown, "9"}, xterm)},
      {on_pty({p.pause, "-1"}, silent),
       on_pty({p.floor_countdown, "-1"}, xterm)},
      {on_pipes({p.pause, "9"}), on_pipes({p.floor_countdown, "9"})},
      {on_pipes({p.pause, "-1"}), on_pipes({p.floor_countdown, "-1"})},
      {on_pty({p.pause, "9"}, xterm, b.desktop.env()),
       on_pty({p.floor_countdown, "9"}, xterm)},
      // Peers, beside no floor.
      {[] {
         return run_detached({"/bin/sleep", "10"}, {"LANG=C"});
       },
       on_pty({"/bin/bash", "-c", countdown}, xterm, {"LANG=C"})},
  };
  // results[pair][0 ours, 1 floor][round]
  std::vector<std::vector<std::vector<Usage>>> results(
      kPairs, std::vector<std::vector<Usage>>(2));
  for (int round = 0; round < rounds; ++round) {
    auto usages = in_parallel<PairUsage>(kPairs, [&](int i) {
      return run_pair(pairs[i],
                      b.cpus.for_index(static_cast<std::size_t>(i + round)),
                      round);
    });
    for (int i = 0; i < kPairs; ++i) {
      results[i][0].push_back(usages[i][0]);
      results[i][1].push_back(usages[i][1]);
    }
  }
  auto median = [&](int pair, int side, auto field) {
    std::vector<double> values;
    for (const Usage& u : results[pair][side]) values.push_back(field(u));
    return spread_of(values).median;
  };
  auto cpu = [](const Usage& u) { return u.cpu_ms; };
  auto switches = [](const Usage& u) {
    return static_cast<double>(u.voluntary_switches);
  };
  const std::string floor_name = "C countdown 9";
  auto cost_rows = [&](const std::string& measure, const std::string& name,
                       int with_waits, int without, bool targets) {
    const double ours = median(with_waits, 0, cpu);
    const double floor = median(with_waits, 1, cpu);
    const double ours_none = median(without, 0, cpu);
    const double floor_none = median(without, 1, cpu);
    const double ratio = ours / floor;
    b.table.add({measure, name + ": " + format("%.2f ms", ours), floor_name,
                 format("%.2f ms", floor), format("%.2f x", ratio),
                 targets ? "<= 1.25 x" : "",
                 targets ? yes_no(ratio <= 1.25) : ""});
    b.table.add({"", format("no wait (-1): %.2f ms", ours_none),
                 "C countdown -1", format("%.2f ms", floor_none),
                 format("%.2f x", ours_none / floor_none), "", ""});
  };
  const std::string measure =
      "CPU of a 10-s countdown, median of " + std::to_string(rounds);
  cost_rows(measure, "pause 9, xterm-like pty", kXterm9, kXtermNone, true);
  cost_rows("", "pause 9, silent pty", kSilent9, kSilentNone, false);
  cost_rows("", "pause 9 on pipes", kPipes9, kPipesNone, true);
  // The tone's share on a desktop: the same countdown, with the sound
  // library loaded and fed on the tone's thread. (Without a wait the
  // program ends before the tone has played out, and leaves it be.)
  {
    const double desktop = median(kDesktop9, 0, cpu);
    const double floor = median(kDesktop9, 1, cpu);
    b.table.add({"", "pause 9, desktop: " + format("%.2f ms", desktop),
                 floor_name, format("%.2f ms", floor),
                 format("%.2f x", desktop / floor), "", ""});
    b.table.add({"",
                 format("the tone: %.2f ms beyond the xterm-like run",
                        desktop - median(kXterm9, 0, cpu)),
                 "", "", "", "", ""});
  }
  const double xterm_cpu = median(kXterm9, 0, cpu);
  b.table.add({"", "", "/bin/sleep 10",
               format("%.2f ms", median(kPeers, 0, cpu)),
               format("%.2f x", xterm_cpu / median(kPeers, 0, cpu)), "", ""});
  b.table.add({"", "", "bash read -t 1 countdown",
               format("%.2f ms", median(kPeers, 1, cpu)),
               format("%.2f x", xterm_cpu / median(kPeers, 1, cpu)), "", ""});
  b.table.add(
      {"voluntary switches, 10 waits",
       format("pause 9, xterm-like pty: %.0f", median(kXterm9, 0, switches)),
       floor_name, format("%.0f", median(kXterm9, 1, switches)), "", "", ""});
  b.table.add({"",
               format("pause 9 on pipes: %.0f", median(kPipes9, 0, switches)),
               floor_name + " on pipes",
               format("%.0f", median(kPipes9, 1, switches)), "", "", ""});
  // A terminal that never answers is waited for: the floor asks nothing.
  b.table.add(
      {"wall time, no wait",
       format("pause -1, silent pty: %.0f ms", median(kSilentNone, 0, wall_of)),
       "C countdown -1", format("%.1f ms", median(kSilentNone, 1, wall_of)), "",
       "", ""});
}

// Per wait: the CPU of long countdowns less that of runs that do not wait,
// each copy its own pair on a CPU of its own, on an xterm-like pty and on
// pipes; the spread is that of the copies.
void measure_per_wait(const Bench& b, int copies, int seconds) {
  const Programs& p = b.programs;
  const std::string count = std::to_string(seconds);
  struct Kind {
    std::string name;
    Pair waits, none;
    const char* target;
  };
  const std::vector<Kind> kinds = {
      {"xterm-like pty",
       {on_pty({p.pause, count}, Answers::kXterm),
        on_pty({p.floor_countdown, count}, Answers::kXterm)},
       {on_pty({p.pause, "-1"}, Answers::kXterm),
        on_pty({p.floor_countdown, "-1"}, Answers::kXterm)},
       "<= 1.15 x"},
      {"pipes",
       {on_pipes({p.pause, count}), on_pipes({p.floor_countdown, count})},
       {on_pipes({p.pause, "-1"}), on_pipes({p.floor_countdown, "-1"})},
       "<= 1.15 x"},
  };
  const int waits = seconds + 1;
  const int none_rounds = 6;
  struct CopyFigures {
    double ours_us = 0, floor_us = 0;
  };
  const int total = copies * static_cast<int>(kinds.size());
  auto figures = in_parallel<CopyFigures>(total, [&](int i) {
    const Kind& kind = kinds[static_cast<std::size_t>(i % kinds.size())];
    const int cpu = b.cpus.for_index(static_cast<std::size_t>(i));
    std::vector<Usage> ours_none, floor_none;
    for (int round = 0; round < none_rounds; ++round) {
      // Half before the long run, half after it.
      if (round == none_rounds / 2) continue;
      const PairUsage both = run_pair(kind.none, cpu, round);
      ours_none.push_back(both[0]);
      floor_none.push_back(both[1]);
    }
    const PairUsage both = run_pair(kind.waits, cpu, i);
    for (int round = 0; round < none_rounds / 2; ++round) {
      const PairUsage after = run_pair(kind.none, cpu, round);
      ours_none.push_back(after[0]);
      floor_none.push_back(after[1]);
    }
    return CopyFigures{
        (both[0].cpu_ms - median_of(ours_none, cpu_of)) * 1e3 / waits,
        (both[1].cpu_ms - median_of(floor_none, cpu_of)) * 1e3 / waits};
  });
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::vector<double> ours, floor, ratios;
    for (int c = 0; c < copies; ++c) {
      const CopyFigures& f =
          figures[static_cast<std::size_t>(c) * kinds.size() + k];
      ours.push_back(f.ours_us);
      floor.push_back(f.floor_us);
      ratios.push_back(f.ours_us / f.floor_us);
    }
    const Spread o = spread_of(ours), r = spread_of(floor),
                 q = spread_of(ratios);
    b.table.add({k == 0 ? "CPU a wait, " + std::to_string(copies) + " x " +
                              count + "-s runs, median (min-max)"
                        : "",
                 format("pause %.0f, ", seconds) + kinds[k].name +
                     format(": %.1f (%.1f-%.1f) us", o.median, o.min, o.max),
                 "C countdown " + count,
                 format("%.1f (%.1f-%.1f) us", r.median, r.min, r.max),
                 format("%.2f (%.2f-%.2f) x", q.median, q.min, q.max),
                 kinds[k].target, yes_no(q.median <= 1.15)});
  }
}

// The end and the start as the user sees them on a terminal: spawn to exit
// of a run that does not wait, and spawn to the first countdown text, each
// beside the floor's, one after the other on one CPU.
void measure_pty_times(const Bench& b, int rounds) {
  const Programs& p = b.programs;
  const Pair ends{on_pty({p.pause, "-1"}, Answers::kXterm),
                  on_pty({p.floor_countdown, "-1"}, Answers::kXterm)};
  // The first text's time, in the place of the wall time; the rest of the
  // countdown is cut short by a termination signal.
  auto first_text = [](Argv argv) -> Job {
    return [=] {
      PtyChild child(argv, Answers::kXterm);
      double ms = -1;
      for (std::size_t seen = 0; ms < 0; ++seen) {
        if (!child.wait_for_chunks(seen + 1, now_ns() + 5'000'000'000)) break;
        const PtyChild::Chunk chunk = child.chunks()[seen];
        if (chunk.bytes.find("Pausing for") != std::string::npos)
          ms = (chunk.at - child.started()) / 1e6;
      }
      child.terminate();
      Usage usage = child.finish();
      usage.wall_ms = ms;
      return usage;
    };
  };
  const Pair firsts{first_text({p.pause, "99"}),
                    first_text({p.floor_countdown, "99"})};
  std::vector<Usage> end_ours, end_floor, first_ours, first_floor;
  const int cpu = b.cpus.for_index(0);
  for (int round = 0; round < rounds; ++round) {
    const PairUsage e = run_pair_in_turn(ends, cpu, round);
    end_ours.push_back(e[0]);
    end_floor.push_back(e[1]);
    const PairUsage f = run_pair_in_turn(firsts, cpu, round);
    first_ours.push_back(f[0]);
    first_floor.push_back(f[1]);
  }
  auto rows = [&](const std::string& measure, const std::string& name,
                  const std::string& floor_name, const std::vector<Usage>& ours,
                  const std::vector<Usage>& floor, const char* target,
                  double bound) {
    std::vector<double> o, f;
    for (const Usage& u : ours) o.push_back(u.wall_ms);
    for (const Usage& u : floor) f.push_back(u.wall_ms);
    const Spread so = spread_of(o), sf = spread_of(f);
    const double ratio = so.median / sf.median;
    b.table.add({measure,
                 name + format(": %.2f / %.2f ms", so.median, tail(so)),
                 floor_name, format("%.2f / %.2f ms", sf.median, tail(sf)),
                 format("%.2f x", ratio), target,
                 bound > 0 ? yes_no(ratio <= bound) : ""});
  };
  const std::string tail_label = "median / max of " + std::to_string(rounds);
  rows("spawn to exit on a pty, " + tail_label, "pause -1, xterm-like pty",
       "C countdown -1", end_ours, end_floor, "<= 1.5 x", 1.5);
  rows("spawn to first text on a pty, " + tail_label,
       "pause 99, xterm-like pty", "C countdown 99", first_ours, first_floor,
       "", 0);
}

// Key latency: key byte on the master to the next countdown text.
void measure_keys(const Bench& b, int keys) {
  const int copies = 3;
  const int per_copy = (keys + copies - 1) / copies;
  // Copies of pause and of the floor at the same time, the same keys at
  // the same moments (the same seeds) for both.
  auto runs = in_parallel<std::vector<double>>(2 * copies, [&](int i) {
    std::mt19937 random(static_cast<unsigned>(i / 2 + 1));
    std::uniform_int_distribution<int> pause_us(50'000, 400'000);
    const std::string& program =
        i % 2 == 0 ? b.programs.pause : b.programs.floor_countdown;
    PtyChild child(Argv{program, "99"}, Answers::kXterm);
    std::vector<double> latency;
    std::size_t seen = 0;
    if (per_copy > 99)
      std::abort();  // more keys than the countdown has seconds
    auto texts = [&] {
      auto chunks = child.chunks();
      return std::count_if(chunks.begin(), chunks.end(), [](const auto& c) {
        return is_countdown_step(c.bytes);
      });
    };
    for (int k = 0; k < per_copy; ++k) {
      // Wait for the current text, then type somewhere inside its second.
      while (texts() < k + 1 && !child.ended()) {
        child.wait_for_chunks(child.chunks().size() + 1,
                              now_ns() + 2'000'000'000);
      }
      usleep(static_cast<useconds_t>(pause_us(random)));
      seen = child.chunks().size();
      const std::int64_t typed = now_ns();
      child.type('k');
      if (!child.wait_for_chunks(seen + 1, now_ns() + 2'000'000'000)) break;
      latency.push_back((child.chunks()[seen].at - typed) / 1e3);
    }
    // The rest of the countdown is of no interest: the program gives the
    // terminal back and ends at a termination signal.
    child.terminate();
    child.finish();
    return latency;
  });
  std::vector<double> ours, floor;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto& into = i % 2 == 0 ? ours : floor;
    into.insert(into.end(), runs[i].begin(), runs[i].end());
  }
  const Spread s = spread_of(ours), f = spread_of(floor);
  const double ratio = s.median / f.median;
  b.table.add({"key to next text, median / " + tail_name(s),
               "pause 99, xterm-like pty: " +
                   format("%.0f / %.0f us", s.median, tail(s)),
               "C countdown 99", format("%.0f / %.0f us", f.median, tail(f)),
               format("%.2f x", ratio), "<= 1.05 x", yes_no(ratio <= 1.05)});
  b.table.add({"", "", "", "", "", tail_name(s) + " < 1000 us",
               yes_no(tail(s) < 1000)});
}

// Peak memory of runs that do not wait and of runs that do, with no
// terminal, beside the C countdown.
void measure_memory(const Bench& b, Launcher& launcher, int copies) {
  const Programs& p = b.programs;
  struct Command {
    std::string name;
    Argv argv;
    Env env;
  };
  const std::vector<Command> commands = {
      {"pause -1", {p.pause, "-1"}, {}},
      {"C countdown -1", {p.floor_countdown, "-1"}, {}},
      {"pause 2", {p.pause, "2"}, {}},
      {"C countdown 2", {p.floor_countdown, "2"}, {}},
      {"pause 2, desktop", {p.pause, "2"}, b.desktop.env()},
      {"/bin/sleep 2, LANG=C", {"/bin/sleep", "2"}, {"LANG=C"}},
      {"/bin/sleep 2, " + user_lang(), {"/bin/sleep", "2"}, {user_lang()}},
  };
  // The same command's peak varies by some 100 kB from run to run (where
  // the libraries land): the median of several runs, all interleaved.
  std::vector<std::vector<double>> peaks(commands.size());
  for (int i = 0; i < copies; ++i) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const Usage usage = launcher.run(commands[c].argv, commands[c].env);
      peaks[c].push_back(static_cast<double>(usage.max_rss_kb));
    }
  }
  std::vector<double> kb;
  for (const auto& v : peaks) kb.push_back(spread_of(v).median);
  const std::string measure =
      "peak resident set, median of " + std::to_string(copies);
  // Like with like: a run that does not count down never formats a number
  // (the floor's snprintf alone adds some 300 kB to its peak).
  b.table.add({measure, "pause -1: " + format("%.0f kB", kb[0]),
               commands[1].name, format("%.0f kB", kb[1]),
               format("%.2f x", kb[0] / kb[1]), "<= 1.2 x",
               yes_no(kb[0] <= 1.2 * kb[1])});
  b.table.add({"", "pause 2: " + format("%.0f kB", kb[2]), commands[3].name,
               format("%.0f kB", kb[3]), format("%.2f x", kb[2] / kb[3]),
               "<= 1.2 x", yes_no(kb[2] <= 1.2 * kb[3])});
  b.table.add({"", "pause 2, desktop: " + format("%.0f kB", kb[4]),
               commands[3].name, format("%.0f kB", kb[3]),
               format("%.2f x", kb[4] / kb[3]), "", ""});
  for (std::size_t c = 5; c < commands.size(); ++c) {
    b.table.add({"", "", commands[c].name, format("%.0f kB", kb[c]),
                 format("%.2f x", kb[2] / kb[c]), "", ""});
  }
}

// Many at once: all started together, each must end inside its grid bounds.
namespace {

struct Crowd {
  int inside = 0;
  double cpu_ms = 0, longest = 0, shortest = 1e9;
};

// `count` copies of `program` 2 started together, with no terminal.
Crowd run_crowd(const std::string& program, int count, double low_ms,
                double high_ms) {
  std::vector<std::pair<pid_t, std::int64_t>> children;
  for (int i = 0; i < count; ++i) {
    const std::int64_t started = now_ns();
    const pid_t child = spawn({program, "2"}, {}, "/dev/null");
    children.emplace_back(child, started);
  }
  Crowd crowd;
  for (int i = 0; i < count; ++i) {
    int status = 0;
    rusage ru{};
    const pid_t child = wait4(-1, &status, 0, &ru);
    if (child < 0) break;
    const auto found =
        std::find_if(children.begin(), children.end(),
                     [&](const auto& c) { return c.first == child; });
    const double wall = (now_ns() - found->second) / 1e6;
    if (wall >= low_ms && wall <= high_ms) ++crowd.inside;
    crowd.longest = std::max(crowd.longest, wall);
    crowd.shortest = std::min(crowd.shortest, wall);
    crowd.cpu_ms += ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 +
                    ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
  }
  return crowd;
}

}  // namespace

void measure_many(const Bench& b, int count) {
  // A countdown from 2 is three waits of 18 ticks, the first of them
  // started inside a tick: more than 53 ticks and at most 54, plus the
  // start-up and the reaping.
  const double low_ms = console::tick_boundary_ns(53) / 1e6;
  const double high_ms = console::tick_boundary_ns(54) / 1e6 + 20;
  const Crowd ours = run_crowd(b.programs.pause, count, low_ms, high_ms);
  const Crowd floor =
      run_crowd(b.programs.floor_countdown, count, low_ms, high_ms);
  b.table.add({std::to_string(count) + " x pause 2 at once",
               format("%.0f in bounds; %.0f-%.0f ms", ours.inside,
                      ours.shortest, ours.longest),
               "grid bounds", format("%.0f-%.0f ms", low_ms, high_ms), "",
               "all inside", yes_no(ours.inside == count)});
  b.table.add({"",
               format("total CPU %.1f ms (%.3f ms each)", ours.cpu_ms,
                      ours.cpu_ms / count),
               "C countdown 2, as many", format("%.1f ms", floor.cpu_ms),
               format("%.2f x", ours.cpu_ms / floor.cpu_ms), "", ""});
}

}  // namespace bench
