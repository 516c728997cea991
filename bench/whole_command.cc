// The whole command, run as whole processes, beside what a script would run
// in its place, all in one run; prints one table of figures, peers, ratios
// and targets. Usage: whole_command PAUSE [DATA_DIR] [--quick]
// [--portable PAUSE_PORTABLE]
// DATA_DIR receives the lateness samples (microseconds, one a line) that
// the README's plot is drawn from. PAUSE_PORTABLE, the same program built
// with the portable waiter, has its lateness measured in the same run.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "console/ticks.h"

extern char** environ;

namespace {

using Argv = std::vector<std::string>;

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How far `at` lies after the last tick boundary before it.
std::int64_t after_boundary_ns(std::int64_t at) {
  return at - console::tick_boundary_ns(console::tick_index_at(at));
}

// Held while descriptors are made and a child forked, so that no child
// inherits another's pipe or terminal (which would keep it open).
std::mutex g_spawning;

void close_on_exec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Starts `argv` in a session of its own, with `stdin_path` (or `stdin_fd`)
// as standard input and `stdout_fd` (or standard input's) as output.
// posix_spawn shares the parent's memory until the exec, so that the
// child's CPU time is the command's alone (its peak memory is not: see
// Launcher).
pid_t spawn(const Argv& argv, const char* stdin_path, int stdin_fd = -1,
            int stdout_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_path != nullptr) {
    // Opened after the new session starts: a terminal becomes the
    // session's controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDWR, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  }
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TERM=", 5) != 0) env.push_back(*e);
  }
  environment.push_back("TERM=xterm");
  env.push_back(environment.back().data());
  env.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawnp(&child, args[0], &actions, &attributes, args.data(),
                   env.data()) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return child;
}

struct Usage {
  double wall_ms = 0;
  double cpu_ms = 0;  // user + system
  long voluntary_switches = 0;
  long max_rss_kb = 0;
};

Usage usage_of(pid_t child, std::int64_t started) {
  int status = 0;
  rusage ru{};
  wait4(child, &status, 0, &ru);
  auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {(now_ns() - started) / 1e6, ms(ru.ru_utime) + ms(ru.ru_stime),
          ru.ru_nvcsw, ru.ru_maxrss};
}

// A child with no terminal, its standard streams on /dev/null, or on pipes
// when `pipes` is set: its input one that is already at its end, as after
// `true |`, its output one that is read.
Usage run_detached(const Argv& argv, bool pipes = false) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  std::unique_lock spawning(g_spawning);
  if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0))
    std::abort();
  std::thread drain;
  const std::int64_t started = now_ns();
  const pid_t child =
      pipes ? spawn(argv, nullptr, in[0], out[1]) : spawn(argv, "/dev/null");
  spawning.unlock();
  if (pipes) {
    close(in[0]);
    close(in[1]);
    close(out[1]);
    drain = std::thread([fd = out[0]] {
      char buffer[512];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
      close(fd);
    });
  }
  const Usage usage = usage_of(child, started);
  if (pipes) drain.join();
  return usage;
}

// Peak memory needs a small parent: a child's peak resident set counts the
// memory it shared with its parent before the exec, and this program's
// threads and buffers would be counted into every command. The launcher is
// forked before anything else, so it holds little more than the C library.
class Launcher {
 public:
  Launcher() {
    int requests[2], replies[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
      std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(requests[1]);
      close(replies[0]);
      serve(requests[0], replies[1]);
      _exit(0);
    }
    close(requests[0]);
    close(replies[1]);
    to_ = requests[1];
    from_ = replies[0];
  }
  ~Launcher() {
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
  }

  // Runs `argv` detached, as run_detached does, and waits for its end.
  Usage run(const Argv& argv) {
    std::string message;
    for (const auto& a : argv) message += a + '\0';
    const std::uint32_t length = static_cast<std::uint32_t>(message.size());
    if (write(to_, &length, sizeof length) != sizeof length ||
        write(to_, message.data(), length) != static_cast<ssize_t>(length)) {
      std::abort();
    }
    Usage usage;
    if (read(from_, &usage, sizeof usage) != sizeof usage) std::abort();
    return usage;
  }

 private:
  static void serve(int requests, int replies) {
    std::uint32_t length = 0;
    char buffer[4096];
    while (read(requests, &length, sizeof length) == sizeof length &&
           length < sizeof buffer && read(requests, buffer, length) == length) {
      char* args[64] = {};
      int count = 0;
      for (std::uint32_t at = 0; at < length && count < 63;
           at += std::strlen(buffer + at) + 1) {
        args[count++] = buffer + at;
      }
      const std::int64_t started = now_ns();
      const pid_t child = fork();
      if (child == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("TERM", "xterm", 1);
        execvp(args[0], args);
        _exit(127);
      }
      const Usage usage = usage_of(child, started);
      if (write(replies, &usage, sizeof usage) != sizeof usage) break;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// A child on a pseudo-terminal of its own, its controlling terminal, with a
// reader that timestamps every chunk of output and answers the cursor
// query as a terminal would.
class PtyChild {
 public:
  struct Chunk {
    std::int64_t at;
    std::string bytes;
  };

  // Runs `argv` on the terminal.
  explicit PtyChild(const Argv& argv) {
    const int slave = open_terminal();
    char name[64] = {};
    ptsname_r(master_, name, sizeof name);
    started_ = now_ns();
    pid_ = spawn(argv, name);
    spawning_.unlock();
    close(slave);
    reader_ = std::thread([this] { read_all(); });
  }
  // Runs `body` in a copy of this process on the terminal.
  explicit PtyChild(const std::function<void()>& body) {
    const int slave = open_terminal();
    started_ = now_ns();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      close(master_);
      close(slave);
      body();
      _exit(0);
    }
    spawning_.unlock();
    close(slave);
    reader_ = std::thread([this] { read_all(); });
  }
  ~PtyChild() {
    if (!reaped_) finish();
    close(master_);
  }

  // Waits for the child's end and its output's.
  Usage finish() {
    const Usage usage = usage_of(pid_, started_);
    reaped_ = true;
    reader_.join();
    return usage;
  }

  void type(char key) { [[maybe_unused]] auto w = write(master_, &key, 1); }
  void terminate() { kill(pid_, SIGTERM); }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  // Waits until the output holds `count` chunks; false at the deadline.
  bool wait_for_chunks(std::size_t count, std::int64_t deadline_ns) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
               lock, std::chrono::nanoseconds(deadline_ns - now_ns()),
               [&] { return chunks_.size() >= count || ended_; }) &&
           chunks_.size() >= count;
  }
  std::vector<Chunk> chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  // The slave's side, with the spawning lock held.
  int open_terminal() {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int slave = -1;
    spawning_ = std::unique_lock(g_spawning);
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) std::abort();
    close_on_exec(master_);
    close_on_exec(slave);
    return slave;
  }

  void read_all() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      const std::int64_t at = now_ns();
      if (got <= 0) break;  // EIO: the child's side is closed
      std::string bytes(buffer, static_cast<std::size_t>(got));
      if (bytes.find("\x1b[6n") != std::string::npos) {
        [[maybe_unused]] auto w = write(master_, "\x1b[1;1R", 6);
      }
      std::lock_guard lock(mutex_);
      chunks_.push_back({at, std::move(bytes)});
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::unique_lock<std::mutex> spawning_;
  int master_ = -1;
  pid_t pid_ = -1;
  std::int64_t started_ = 0;
  bool reaped_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Chunk> chunks_;
  bool ended_ = false;
};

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

// Figures of a sample: min, median, p99, max.
struct Spread {
  double min = 0, median = 0, p99 = 0, max = 0;
  std::size_t count = 0;
};

Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    return values[static_cast<std::size_t>(q * (values.size() - 1))];
  };
  return {values.front(), at(0.5), at(0.99), values.back(), values.size()};
}

void save(const std::string& directory, const std::string& name,
          const std::vector<double>& values) {
  if (directory.empty()) return;
  std::ofstream out(directory + "/" + name);
  for (const double v : values) out << v << '\n';
}

// Runs `count` copies of `work` at once and gathers what each returns.
template <typename T>
std::vector<T> in_parallel(int count, const std::function<T(int)>& work) {
  std::vector<T> results(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back(
        [&, i] { results[static_cast<std::size_t>(i)] = work(i); });
  }
  for (auto& t : threads) t.join();
  return results;
}

// One row of the table.
struct Row {
  std::string measure, ours, peer_name, peer, ratio, target, met;
};

std::vector<Row> g_rows;

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

void add_row(Row row) { g_rows.push_back(std::move(row)); }

const char* yes_no(bool met) { return met ? "yes" : "NO"; }

void print_table() {
  std::size_t widths[7] = {};
  auto fields = [](const Row& r) {
    return std::vector<const std::string*>{&r.measure, &r.ours,  &r.peer_name,
                                           &r.peer,    &r.ratio, &r.target,
                                           &r.met};
  };
  const Row header{"measure", "pause",  "peer", "peer's figure",
                   "ratio",   "target", "met"};
  for (const Row* r : {&header}) {
    auto f = fields(*r);
    for (int i = 0; i < 7; ++i) widths[i] = std::max(widths[i], f[i]->size());
  }
  for (const Row& r : g_rows) {
    auto f = fields(r);
    for (int i = 0; i < 7; ++i) widths[i] = std::max(widths[i], f[i]->size());
  }
  auto print_row = [&](const Row& r) {
    auto f = fields(r);
    std::string line = "|";
    for (int i = 0; i < 7; ++i) {
      line += " " + *f[i] + std::string(widths[i] - f[i]->size(), ' ') + " |";
    }
    std::puts(line.c_str());
  };
  print_row(header);
  std::string rule = "|";
  for (int i = 0; i < 7; ++i) rule += std::string(widths[i] + 2, '-') + "|";
  std::puts(rule.c_str());
  for (const Row& r : g_rows) print_row(r);
}

// Start-up: exec to exit of commands that do not wait.
void measure_start_up(const std::string& pause, int runs) {
  const std::vector<Argv> commands = {{pause, "-1"},
                                      {pause, "32768"},
                                      {"/bin/true"},
                                      {"sleep", "0"},
                                      {"bash", "-c", "read -t 0"}};
  // Interleaved, so that a slower phase of a loaded machine falls on all
  // of them alike.
  std::vector<std::vector<double>> ms(commands.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      ms[c].push_back(run_detached(commands[c]).wall_ms);
    }
  }
  const Spread ours = spread_of(ms[0]), failure = spread_of(ms[1]),
               truth = spread_of(ms[2]), sleep0 = spread_of(ms[3]),
               bash = spread_of(ms[4]);
  auto median_p99 = [](Spread s) {
    return format("%.2f / %.2f ms", s.median, s.p99);
  };
  const double ratio = ours.median / sleep0.median;
  add_row({"start-up, median / p99 (" + std::to_string(runs) + " runs)",
           "pause -1: " + median_p99(ours), "sleep 0", median_p99(sleep0),
           format("%.2f x", ratio), "<= 1.1 x sleep 0", yes_no(ratio <= 1.1)});
  add_row({"", "", "true", median_p99(truth),
           format("%.2f x", ours.median / truth.median), "", ""});
  add_row({"", "", "bash -c 'read -t 0'", median_p99(bash),
           format("%.2f x", ours.median / bash.median), "", ""});
  add_row({"", "pause 32768 (failure): " + median_p99(failure), "", "", "", "",
           ""});
}

// How late each wait of `pause SECONDS` on a pty ends after its tick
// boundary, in `copies` runs at once.
std::vector<double> countdown_lateness(const std::string& pause, int copies,
                                       int seconds) {
  auto runs = in_parallel<std::vector<double>>(copies, [&](int) {
    PtyChild child(Argv{pause, std::to_string(seconds)});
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

// Precision: how late each one-second wait ends after its tick boundary;
// `portable` (when given) is measured at the same time.
void measure_precision(const std::string& pause, const std::string& portable,
                       int copies, int seconds, const std::string& data) {
  const int steps = seconds;
  std::vector<double> reference, sleeps, bash;
  std::thread reference_thread([&] {
    auto runs = in_parallel<std::vector<double>>(copies, [&](int) {
      // The kernel's own wake-up to the same grid, reported the same way.
      PtyChild child([&] {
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
  std::thread sleep_thread([&] {
    auto runs = in_parallel<std::vector<double>>(copies, [&](int) {
      std::vector<double> late;
      for (int i = 0; i < steps + 1; ++i) {
        late.push_back((run_detached({"sleep", "1"}).wall_ms - 1000.0) * 1e3);
      }
      return late;
    });
    for (auto& v : runs) sleeps.insert(sleeps.end(), v.begin(), v.end());
  });
  std::thread bash_thread([&] {
    auto runs = in_parallel<std::vector<double>>(copies, [&](int) {
      PtyChild child(Argv{"bash", "-c",
                          "printf x; for ((i = 0; i < " +
                              std::to_string(steps + 1) +
                              "; i++)); do read -t 1; printf x; done"});
      child.finish();
      std::vector<double> late;
      std::vector<std::int64_t> wakes;
      for (const auto& chunk : child.chunks()) {
        for (char c : chunk.bytes) {
          if (c == 'x') wakes.push_back(chunk.at);
        }
      }
      for (std::size_t i = 1; i < wakes.size(); ++i) {
        late.push_back((wakes[i] - wakes[i - 1] - 1'000'000'000) / 1e3);
      }
      return late;
    });
    for (auto& v : runs) bash.insert(bash.end(), v.begin(), v.end());
  });
  std::vector<double> portable_ours;
  std::thread portable_thread([&] {
    if (!portable.empty())
      portable_ours = countdown_lateness(portable, copies, seconds);
  });
  // pause, on the same machine at the same time as its peers.
  const std::vector<double> ours = countdown_lateness(pause, copies, seconds);

  portable_thread.join();
  reference_thread.join();
  sleep_thread.join();
  bash_thread.join();

  save(data, "lateness_pause.txt", ours);
  save(data, "lateness_sleep.txt", sleeps);
  save(data, "lateness_clock_nanosleep.txt", reference);
  save(data, "lateness_bash_read.txt", bash);
  if (!portable.empty())
    save(data, "lateness_pause_portable.txt", portable_ours);

  const Spread o = spread_of(ours), r = spread_of(reference),
               s = spread_of(sleeps), b = spread_of(bash);
  auto median_p99 = [](Spread x) {
    return format("%.0f / %.0f us", x.median, x.p99);
  };
  const double ratio = o.median / r.median;
  const double ratio_p99 = o.p99 / r.p99;
  add_row(
      {"late after tick, median / p99 (" + std::to_string(o.count) + " waits)",
       "pause " + std::to_string(seconds) + " on a pty: " + median_p99(o),
       "clock_nanosleep, abs.", median_p99(r),
       format("%.2f / %.2f x", ratio, ratio_p99), "<= 1.2 x",
       yes_no(ratio <= 1.2 && ratio_p99 <= 1.2)});
  add_row({"", "", "", "", "", "p99 < 500 us", yes_no(o.p99 < 500)});
  add_row({"", "", "sleep 1 (late after 1 s)", median_p99(s),
           format("%.2f x", o.median / s.median), "", ""});
  add_row({"", "", "bash read -t 1 loop", median_p99(b),
           format("%.2f x", o.median / b.median), "", ""});
  if (portable.empty()) return;
  // The same targets: a system without epoll runs the same countdown.
  const Spread p = spread_of(portable_ours);
  const double p_ratio = p.median / r.median, p_ratio_p99 = p.p99 / r.p99;
  add_row({"late after tick, portable waiter (" + std::to_string(p.count) +
               " waits)",
           "pause " + std::to_string(seconds) + " on a pty: " + median_p99(p),
           "clock_nanosleep, abs.", median_p99(r),
           format("%.2f / %.2f x", p_ratio, p_ratio_p99), "<= 1.2 x",
           yes_no(p_ratio <= 1.2 && p_ratio_p99 <= 1.2)});
  add_row({"", "", "", "", "", "p99 < 500 us", yes_no(p.p99 < 500)});
  add_row({"", "", "epoll waiter (above)", median_p99(o),
           format("%.2f / %.2f x", p.median / o.median, p.p99 / o.p99), "",
           ""});
}

// Cost of waiting: CPU and voluntary context switches of ten waits.
void measure_cost(const std::string& pause, int copies) {
  const std::string countdown =
      "for ((i = 10; i > 0; i--)); do printf '\\rPausing for %2d seconds...' "
      "$i; read -t 1; done";
  std::vector<std::function<Usage()>> jobs = {
      [&] {
        PtyChild child(Argv{pause, "9"});
        return child.finish();
      },
      [&] {
        return run_detached({pause, "9"}, true);
      },
      [&] {
        return run_detached({"sleep", "10"});
      },
      [&] {
        PtyChild child(Argv{"bash", "-c", countdown});
        return child.finish();
      },
      // The same runs without a wait: what start and end switch on their own.
      [&] {
        PtyChild child(Argv{pause, "-1"});
        return child.finish();
      },
      [&] {
        return run_detached({pause, "-1"}, true);
      },
  };
  const int kinds = static_cast<int>(jobs.size());
  auto results = in_parallel<Usage>(kinds * copies,
                                    [&](int i) { return jobs[i % kinds](); });
  auto of_kind = [&](int kind, auto field) {
    std::vector<double> values;
    for (int i = kind; i < kinds * copies; i += kinds)
      values.push_back(field(results[i]));
    return spread_of(values).median;
  };
  auto cpu = [](const Usage& u) { return u.cpu_ms; };
  auto switches = [](const Usage& u) {
    return static_cast<double>(u.voluntary_switches);
  };
  const double sleep_cpu = of_kind(2, cpu), bash_cpu = of_kind(3, cpu);
  const char* names[] = {"pause 9 on a pty", "pause 9 on pipes"};
  for (int kind = 0; kind < 2; ++kind) {
    const double ours = of_kind(kind, cpu);
    add_row({kind == 0 ? "CPU of 10 waits, median of " + std::to_string(copies)
                       : "",
             std::string(names[kind]) + ": " + format("%.2f ms", ours),
             "sleep 10", format("%.2f ms", sleep_cpu),
             format("%.2f x", ours / sleep_cpu), "<= 1.3 x",
             yes_no(ours <= 1.3 * sleep_cpu)});
    add_row({"", "", "bash read -t 1 countdown", format("%.2f ms", bash_cpu),
             format("%.2f x", ours / bash_cpu), "< bash",
             yes_no(ours < bash_cpu)});
    add_row(
        {"",
         format("(%.3f ms a wait beyond pause -1's %.2f ms)",
                (ours - of_kind(kind + 4, cpu)) / 10, of_kind(kind + 4, cpu)),
         "", "", "", "", ""});
  }
  for (int kind = 0; kind < 2; ++kind) {
    const double ours = of_kind(kind, switches);
    const double per_wait = (ours - of_kind(kind + 4, switches)) / 10;
    add_row({kind == 0 ? "voluntary switches, 10 waits" : "",
             std::string(names[kind]) + ": " +
                 format("%.0f, %.1f a wait", ours, per_wait),
             "sleep 10 / bash countdown",
             format("%.0f / %.0f", of_kind(2, switches), of_kind(3, switches)),
             "", "about 1 a wait", yes_no(per_wait <= 1.2)});
  }
  add_row({"", "(a wait: beyond pause -1's own, on the same stream)", "", "",
           "", "", ""});
}

// Key latency: key byte on the master to the next countdown text.
void measure_keys(const std::string& pause, int keys) {
  const int copies = 3;
  const int per_copy = (keys + copies - 1) / copies;
  auto runs = in_parallel<std::vector<double>>(copies, [&](int i) {
    std::mt19937 random(static_cast<unsigned>(i + 1));
    std::uniform_int_distribution<int> pause_us(50'000, 400'000);
    PtyChild child(Argv{pause, "99"});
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
  std::vector<double> all;
  for (auto& v : runs) all.insert(all.end(), v.begin(), v.end());
  const Spread s = spread_of(all);
  add_row(
      {"key to next text, median / p99 (" + std::to_string(s.count) + " keys)",
       "pause 99 on a pty: " + format("%.0f / %.0f us", s.median, s.p99), "",
       "", "", "p99 < 1000 us", yes_no(s.p99 < 1000)});
}

// Peak memory of a run that does not wait and of one that does.
void measure_memory(Launcher& launcher, const std::string& pause, int copies) {
  const std::vector<Argv> commands = {
      {pause, "-1"}, {"sleep", "0"}, {pause, "2"}, {"sleep", "2"}};
  const int kinds = static_cast<int>(commands.size());
  // The same command's peak varies by some 100 kB from run to run (where
  // the libraries land): the median of several runs.
  std::vector<std::vector<double>> peaks(commands.size());
  for (int i = 0; i < kinds * copies; ++i) {
    const Usage usage = launcher.run(commands[i % kinds]);
    peaks[i % kinds].push_back(static_cast<double>(usage.max_rss_kb));
  }
  for (int pair = 0; pair < 2; ++pair) {
    const double ours = spread_of(peaks[2 * pair]).median;
    const double theirs = spread_of(peaks[2 * pair + 1]).median;
    add_row({pair == 0
                 ? "peak resident set, median of " + std::to_string(copies)
                 : "",
             (pair == 0 ? "pause -1: " : "pause 2: ") + format("%.0f kB", ours),
             pair == 0 ? "sleep 0" : "sleep 2", format("%.0f kB", theirs),
             format("%.2f x", ours / theirs), "<= 1.2 x",
             yes_no(ours <= 1.2 * theirs)});
  }
}

// Many at once: all started together, each must end inside its grid bounds.
void measure_many(const std::string& pause, int count) {
  // A countdown from 2 is three waits of 18 ticks, the first of them
  // started inside a tick: more than 53 ticks and at most 54, plus the
  // start-up and the reaping.
  const double low_ms = console::tick_boundary_ns(53) / 1e6;
  const double high_ms = console::tick_boundary_ns(54) / 1e6 + 20;
  std::vector<std::pair<pid_t, std::int64_t>> children;
  for (int i = 0; i < count; ++i) {
    const std::int64_t started = now_ns();
    const pid_t child = spawn({pause, "2"}, "/dev/null");
    children.emplace_back(child, started);
  }
  int inside = 0;
  double cpu_ms = 0, longest = 0, shortest = 1e9;
  for (int i = 0; i < count; ++i) {
    int status = 0;
    rusage ru{};
    const pid_t child = wait4(-1, &status, 0, &ru);
    if (child < 0) break;
    const auto found =
        std::find_if(children.begin(), children.end(),
                     [&](const auto& c) { return c.first == child; });
    const double wall = (now_ns() - found->second) / 1e6;
    if (wall >= low_ms && wall <= high_ms) ++inside;
    longest = std::max(longest, wall);
    shortest = std::min(shortest, wall);
    cpu_ms += ru.ru_utime.tv_sec * 1e3 + ru.ru_utime.tv_usec / 1e3 +
              ru.ru_stime.tv_sec * 1e3 + ru.ru_stime.tv_usec / 1e3;
  }
  add_row({std::to_string(count) + " x pause 2 at once",
           format("%.0f in bounds; %.0f-%.0f ms", inside, shortest, longest),
           "grid bounds", format("%.0f-%.0f ms", low_ms, high_ms), "",
           "all inside", yes_no(inside == count)});
  add_row({"",
           format("total CPU %.1f ms (%.3f ms each)", cpu_ms, cpu_ms / count),
           "", "", "", "", ""});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s PAUSE [DATA_DIR] [--quick] [--portable PAUSE]\n",
                 argv[0]);
    return 2;
  }
  Launcher launcher;  // first, while this process is small
  const std::string pause = argv[1];
  std::string data, portable;
  bool quick = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--portable") == 0 && i + 1 < argc) {
      portable = argv[++i];
    } else {
      data = argv[i];
    }
  }
  signal(SIGPIPE, SIG_IGN);
  // Quick: the same table from fewer samples, for a look, not for the record.
  const int runs = quick ? 40 : 200;
  std::fprintf(stderr, "start-up...\n");
  measure_start_up(pause, runs);
  std::fprintf(stderr, "precision (about %d s)...\n", quick ? 10 : 60);
  measure_precision(pause, portable, 4, quick ? 9 : 59, data);
  std::fprintf(stderr, "cost of waiting (about 10 s)...\n");
  measure_cost(pause, 3);
  std::fprintf(stderr, "key latency...\n");
  measure_keys(pause, quick ? 30 : 200);
  std::fprintf(stderr, "memory...\n");
  measure_memory(launcher, pause, 5);
  std::fprintf(stderr, "many at once...\n");
  measure_many(pause, 200);
  print_table();
  return 0;
}
