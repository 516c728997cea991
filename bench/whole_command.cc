// The whole command, run as whole processes, beside the floor (C programs
// that do the same visible work and no more) and beside what a script would
// run in its place, all in one run; prints one table of figures, peers,
// ratios and targets.
// Usage: whole_command PAUSE FLOOR_RETURN FLOOR_COUNTDOWN [DATA_DIR]
//        [--quick] [--ppoll PAUSE_PPOLL] [--shared PAUSE_SHARED]
// DATA_DIR receives the lateness samples (microseconds, one a line) that
// the README's plot is drawn from. PAUSE_PPOLL, the same program built
// with the ppoll waiter, has its lateness measured in the same run;
// PAUSE_SHARED, the program linked with the shared C++ library, its
// start-up.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
// Variables set for a child ("NAME=value") over this process's own.
using Env = std::vector<std::string>;

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How far `at` lies after the last tick boundary before it.
std::int64_t after_boundary_ns(std::int64_t at) {
  return at - console::tick_boundary_ns(console::tick_index_at(at));
}

// The CPUs this process may use; pinned runs take them one each, leaving
// the first where there are several.
std::vector<int> g_cpus;

int cpu_for(std::size_t index) {
  if (g_cpus.size() == 1) return g_cpus[0];
  return g_cpus[1 + index % (g_cpus.size() - 1)];
}

// Pins the calling thread, and the children it starts, to `cpu`.
void pin_here(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// The locale the user runs with, for the peers that read one.
std::string user_lang() {
  const char* lang = std::getenv("LANG");
  return std::string("LANG=") + (lang != nullptr ? lang : "");
}

// A home folder whose ALSA configuration makes the sound library load and
// play to its null device, as a desktop's does to its sound server; the
// program cannot tell it from one.
std::string g_desktop_home;

void make_desktop_home() {
  char folder[] = "/tmp/pause-bench-desktop-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  g_desktop_home = folder;
  std::ofstream(g_desktop_home + "/.asoundrc")
      << "pcm.!default { type null }\n";
}

void remove_desktop_home() {
  if (g_desktop_home.empty()) return;
  std::remove((g_desktop_home + "/.asoundrc").c_str());
  rmdir(g_desktop_home.c_str());
}

Env desktop_env() { return {"HOME=" + g_desktop_home}; }

// Held while descriptors are made and a child forked, so that no child
// inherits another's pipe or terminal (which would keep it open).
std::mutex g_spawning;

void close_on_exec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// This process's environment with TERM=xterm and `env` over it.
std::vector<std::string> environment_for(const Env& env) {
  Env over = {"TERM=xterm"};
  over.insert(over.end(), env.begin(), env.end());
  std::vector<std::string> result;
  auto name_of = [](const std::string& entry) {
    return entry.substr(0, entry.find('='));
  };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (std::none_of(over.begin(), over.end(), [&](const std::string& o) {
          return name_of(o) == name_of(entry);
        }))
      result.push_back(entry);
  }
  result.insert(result.end(), over.begin(), over.end());
  return result;
}

// Starts `argv` (its first word an absolute path: no search of PATH) in a
// session of its own, with `stdin_path` (or `stdin_fd`) as standard input
// and `stdout_fd` (or standard input's) as output. posix_spawn shares the
// parent's memory until the exec, so that the child's CPU time is the
// command's alone (its peak memory is not: see Launcher).
pid_t spawn(const Argv& argv, const Env& env, const char* stdin_path,
            int stdin_fd = -1, int stdout_fd = -1) {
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
  std::vector<std::string> environment = environment_for(env);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  if (posix_spawn(&child, args[0], &actions, &attributes, args.data(),
                  envp.data()) != 0) {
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
Usage run_detached(const Argv& argv, const Env& env = {}, bool pipes = false) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  std::unique_lock spawning(g_spawning);
  if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0))
    std::abort();
  std::thread drain;
  const std::int64_t started = now_ns();
  const pid_t child = pipes ? spawn(argv, env, nullptr, in[0], out[1])
                            : spawn(argv, env, "/dev/null");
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
  Usage run(const Argv& argv, const Env& env = {}) {
    // The arguments, an empty word, then the whole environment.
    std::string message;
    for (const auto& a : argv) message += a + '\0';
    message += '\0';
    for (const auto& e : environment_for(env)) message += e + '\0';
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
    static char buffer[65536];
    while (read(requests, &length, sizeof length) == sizeof length &&
           length < sizeof buffer &&
           read(requests, buffer, length) == static_cast<ssize_t>(length)) {
      char* args[64] = {};
      char* envp[512] = {};
      int count = 0, env_count = 0;
      bool in_env = false;
      for (std::uint32_t at = 0; at < length;
           at += std::strlen(buffer + at) + 1) {
        if (!in_env && buffer[at] == '\0') {
          in_env = true;
        } else if (!in_env && count < 63) {
          args[count++] = buffer + at;
        } else if (in_env && env_count < 511) {
          envp[env_count++] = buffer + at;
        }
      }
      const std::int64_t started = now_ns();
      const pid_t child = fork();
      if (child == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(args[0], args, envp);
        _exit(127);
      }
      const Usage usage = usage_of(child, started);
      if (write(replies, &usage, sizeof usage) != sizeof usage) break;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// What the terminal on the master's side answers.
enum class Answers {
  kXterm,    // both requests, at once, as xterm and its kin do
  kNothing,  // neither: a pseudo-terminal read by a logger, a dumb terminal
};

// A child on a pseudo-terminal of its own, its controlling terminal, with a
// reader that timestamps every chunk of output and answers the terminal
// requests as `answers` says.
class PtyChild {
 public:
  struct Chunk {
    std::int64_t at;
    std::string bytes;
  };

  // Runs `argv` on the terminal.
  PtyChild(const Argv& argv, Answers answers, const Env& env = {})
      : answers_(answers) {
    const int slave = open_terminal();
    char name[64] = {};
    ptsname_r(master_, name, sizeof name);
    started_ = now_ns();
    pid_ = spawn(argv, env, name);
    spawning_.unlock();
    close(slave);
    reader_ = std::thread([this] { read_all(); });
  }
  // Runs `body` in a copy of this process on the terminal.
  explicit PtyChild(const std::function<void()>& body)
      : answers_(Answers::kXterm) {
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

  // xterm's answers, in the order the requests came.
  void answer(const std::string& bytes) {
    if (answers_ != Answers::kXterm) return;
    std::string reply;
    for (std::size_t at = bytes.find('\x1b'); at != std::string::npos;
         at = bytes.find('\x1b', at + 1)) {
      if (bytes.compare(at, 4, "\x1b[6n") == 0) {
        reply += "\x1b[1;1R";
      } else if (bytes.compare(at, 3, "\x1b[c") == 0 ||
                 bytes.compare(at, 4, "\x1b[0c") == 0) {
        reply += "\x1b[?64;1;2;6;9;15;16;17;18;21;22c";
      }
    }
    if (!reply.empty()) {
      [[maybe_unused]] auto w = write(master_, reply.data(), reply.size());
    }
  }

  void read_all() {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      const std::int64_t at = now_ns();
      if (got <= 0) break;  // EIO: the child's side is closed
      std::string bytes(buffer, static_cast<std::size_t>(got));
      answer(bytes);
      std::lock_guard lock(mutex_);
      chunks_.push_back({at, std::move(bytes)});
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  Answers answers_;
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

// Fewer than this many samples tell no 99th percentile: their tail is
// shown as the largest of them.
constexpr std::size_t kSamplesForP99 = 1000;

bool has_p99(const Spread& s) { return s.count >= kSamplesForP99; }
// The tail figure of `s`: its p99, or its largest value.
double tail(const Spread& s) { return has_p99(s) ? s.p99 : s.max; }
std::string tail_name(const Spread& s) {
  return has_p99(s) ? "p99" : "max of " + std::to_string(s.count);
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
  char text[160];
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
  const Row header{"measure", "pause", "floor or peer", "its figure", "ratio",
                   "target",  "met"};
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

struct Programs {
  std::string pause, floor_return, floor_countdown, ppoll, shared;
};

// Start-up: exec to exit of commands that do not wait, with no terminal,
// one after another on one CPU, interleaved so that a slower phase of a
// loaded machine falls on all of them alike.
void measure_start_up(const Programs& p, int runs) {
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
  if (!p.shared.empty())
    commands.push_back({"pause -1, shared C++ library", {p.shared, "-1"}, {}});
  std::vector<std::vector<double>> ms(commands.size());
  std::thread([&] {
    pin_here(cpu_for(0));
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
  add_row({"start-up, median / " + tail_label + ", pinned",
           "pause -1: " + figures(s[0]), commands[1].name, figures(s[1]),
           format("%.2f x", ratio), "<= 1.15 x", yes_no(ratio <= 1.15)});
  for (std::size_t c = 2; c < commands.size(); ++c) {
    const bool ours =
        commands[c].argv[0] == p.pause || commands[c].argv[0] == p.shared;
    if (ours) {
      add_row({"", commands[c].name + ": " + figures(s[c]), commands[1].name,
               "", format("%.2f x", s[c].median / s[1].median), "", ""});
    } else {
      add_row({"", "", commands[c].name, figures(s[c]),
               format("%.2f x", s[0].median / s[c].median), "", ""});
    }
  }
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

// Precision: how late each one-second wait ends after its tick boundary,
// beside the kernel's own absolute sleep to the same boundaries with the
// same timer slack; `ppoll` (when given) is measured at the same time.
void measure_precision(const Programs& p, int copies, int seconds,
                       const std::string& data) {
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
    add_row({name.empty() ? measure : name,
             "pause " + std::to_string(seconds) + " on a pty: " + figures(x),
             "clock_nanosleep, abs., slack 1 ns", figures(r),
             format("%.2f / %.2f x", ratio, ratio_tail), "<= 1.2 x",
             yes_no(ratio <= 1.2 && ratio_tail <= 1.2)});
    add_row({"", "", "", "", "", tail_name(x) + " < 500 us",
             yes_no(tail(x) < 500)});
  };
  rows("", o);
  if (p.ppoll.empty()) return;
  // The same targets: a system without epoll runs the same countdown.
  const Spread q = spread_of(ppoll_ours);
  rows("the same, ppoll waiter", q);
  add_row({"", "", "epoll waiter (above)", figures(o),
           format("%.2f / %.2f x", q.median / o.median, tail(q) / tail(o)), "",
           ""});
}

// Cost of a whole countdown: CPU and voluntary context switches of pause,
// each run paired with the floor that does the same visible work, the two
// at the same time on the same CPU; every pair has a CPU of its own, and
// the pairs move round the CPUs from one round to the next.
void measure_cost(const Programs& p, int rounds) {
  const std::string countdown =
      "for ((i = 10; i > 0; i--)); do printf '\\rPausing for %2d seconds...' "
      "$i; read -t 1; done";
  using Job = std::function<Usage()>;
  auto on_pty = [](Argv argv, Answers answers, Env env = {}) -> Job {
    return [=] {
      PtyChild child(argv, answers, env);
      return child.finish();
    };
  };
  auto on_pipes = [](Argv argv) -> Job {
    return [=] { return run_detached(argv, {}, true); };
  };
  const Answers xterm = Answers::kXterm, silent = Answers::kNothing;
  struct Pair {
    Job ours, floor;
  };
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
      {on_pty({p.pause, "9"}, xterm, desktop_env()),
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
    auto usages = in_parallel<std::vector<Usage>>(kPairs, [&](int i) {
      pin_here(cpu_for(static_cast<std::size_t>(i + round)));
      std::vector<Usage> both(2);
      // Who starts first alternates.
      const int first = round % 2;
      std::thread other([&] {
        pin_here(cpu_for(static_cast<std::size_t>(i + round)));
        both[1 - first] = (1 - first == 0 ? pairs[i].ours : pairs[i].floor)();
      });
      both[first] = (first == 0 ? pairs[i].ours : pairs[i].floor)();
      other.join();
      return both;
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
    add_row({measure, name + ": " + format("%.2f ms", ours), floor_name,
             format("%.2f ms", floor), format("%.2f x", ratio),
             targets ? "<= 1.25 x" : "", targets ? yes_no(ratio <= 1.25) : ""});
    const double per_wait = (ours - ours_none) / 10;
    const double floor_per_wait = (floor - floor_none) / 10;
    const double wait_ratio = per_wait / floor_per_wait;
    add_row({"", format("a wait: %.1f us", per_wait * 1e3), "a wait of it",
             format("%.1f us", floor_per_wait * 1e3),
             format("%.2f x", wait_ratio), targets ? "<= 1.15 x" : "",
             targets ? yes_no(wait_ratio <= 1.15) : ""});
    add_row({"", format("no wait (-1): %.2f ms", ours_none), "C countdown -1",
             format("%.2f ms", floor_none),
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
    add_row({"", "pause 9, desktop: " + format("%.2f ms", desktop), floor_name,
             format("%.2f ms", floor), format("%.2f x", desktop / floor), "",
             ""});
    add_row({"",
             format("the tone: %.2f ms beyond the xterm-like run",
                    desktop - median(kXterm9, 0, cpu)),
             "", "", "", "", ""});
  }
  const double xterm_cpu = median(kXterm9, 0, cpu);
  add_row({"", "", "/bin/sleep 10", format("%.2f ms", median(kPeers, 0, cpu)),
           format("%.2f x", xterm_cpu / median(kPeers, 0, cpu)), "", ""});
  add_row({"", "", "bash read -t 1 countdown",
           format("%.2f ms", median(kPeers, 1, cpu)),
           format("%.2f x", xterm_cpu / median(kPeers, 1, cpu)), "", ""});
  add_row(
      {"voluntary switches, 10 waits",
       format("pause 9, xterm-like pty: %.0f", median(kXterm9, 0, switches)),
       floor_name, format("%.0f", median(kXterm9, 1, switches)), "", "", ""});
  add_row({"", format("pause 9 on pipes: %.0f", median(kPipes9, 0, switches)),
           floor_name + " on pipes",
           format("%.0f", median(kPipes9, 1, switches)), "", "", ""});
  add_row(
      {"wall time, no wait",
       format("pause -1, silent pty: %.0f ms",
              median(kSilentNone, 0, [](const Usage& u) { return u.wall_ms; })),
       "pause -1, xterm-like pty",
       format("%.0f ms",
              median(kXtermNone, 0, [](const Usage& u) { return u.wall_ms; })),
       "", "", ""});
}

// Key latency: key byte on the master to the next countdown text.
void measure_keys(const std::string& pause, int keys) {
  const int copies = 3;
  const int per_copy = (keys + copies - 1) / copies;
  auto runs = in_parallel<std::vector<double>>(copies, [&](int i) {
    std::mt19937 random(static_cast<unsigned>(i + 1));
    std::uniform_int_distribution<int> pause_us(50'000, 400'000);
    PtyChild child(Argv{pause, "99"}, Answers::kXterm);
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
  add_row({"key to next text, median / " + tail_name(s),
           "pause 99, xterm-like pty: " +
               format("%.0f / %.0f us", s.median, tail(s)),
           "", "", "", tail_name(s) + " < 1000 us", yes_no(tail(s) < 1000)});
}

// Peak memory of runs that do not wait and of runs that do, with no
// terminal, beside the C countdown.
void measure_memory(Launcher& launcher, const Programs& p, int copies) {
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
      {"pause 2, desktop", {p.pause, "2"}, desktop_env()},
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
  // The C countdown's peak is that of a run that counts down: one that
  // does not stays below it, having never formatted a number.
  add_row({measure, "pause 2: " + format("%.0f kB", kb[2]), commands[3].name,
           format("%.0f kB", kb[3]), format("%.2f x", kb[2] / kb[3]),
           "<= 1.2 x", yes_no(kb[2] <= 1.2 * kb[3])});
  add_row({"", "pause -1: " + format("%.0f kB", kb[0]), commands[3].name,
           format("%.0f kB", kb[3]), format("%.2f x", kb[0] / kb[3]),
           "<= 1.2 x", yes_no(kb[0] <= 1.2 * kb[3])});
  add_row({"", "", commands[1].name, format("%.0f kB", kb[1]),
           format("%.2f x", kb[0] / kb[1]), "", ""});
  add_row({"", "pause 2, desktop: " + format("%.0f kB", kb[4]),
           commands[3].name, format("%.0f kB", kb[3]),
           format("%.2f x", kb[4] / kb[3]), "", ""});
  for (std::size_t c = 5; c < commands.size(); ++c) {
    add_row({"", "", commands[c].name, format("%.0f kB", kb[c]),
             format("%.2f x", kb[2] / kb[c]), "", ""});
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
    const pid_t child = spawn({pause, "2"}, {}, "/dev/null");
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

// Where the CPU time went on this machine meanwhile, for the note under
// the table: the load average when the run ended.
void note_load() {
  double load[3] = {};
  if (getloadavg(load, 3) == 3) {
    std::printf("\nload average at the end: %.2f %.2f %.2f on %ld CPUs\n",
                load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  }
}

std::string absolute(const char* path) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) {
    std::perror(path);
    std::exit(2);
  }
  std::string result = resolved;
  std::free(resolved);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s PAUSE FLOOR_RETURN FLOOR_COUNTDOWN [DATA_DIR] "
                 "[--quick] [--ppoll PAUSE] [--shared PAUSE]\n",
                 argv[0]);
    return 2;
  }
  Launcher launcher;  // first, while this process is small
  Programs programs{.pause = absolute(argv[1]),
                    .floor_return = absolute(argv[2]),
                    .floor_countdown = absolute(argv[3]),
                    .ppoll = {},
                    .shared = {}};
  std::string data;
  bool quick = false;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--ppoll") == 0 && i + 1 < argc) {
      programs.ppoll = absolute(argv[++i]);
    } else if (std::strcmp(argv[i], "--shared") == 0 && i + 1 < argc) {
      programs.shared = absolute(argv[++i]);
    } else {
      data = argv[i];
    }
  }
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) g_cpus.push_back(cpu);
    }
  }
  if (g_cpus.empty()) g_cpus.push_back(0);
  // Only the runs that are paired or interleaved are pinned; the rest (the
  // lateness, the keys, many at once) are spread by the scheduler as a
  // script's commands would be.
  signal(SIGPIPE, SIG_IGN);
  make_desktop_home();
  // Quick: the same table from fewer samples, for a look, not for the record.
  const int runs = quick ? 100 : 1000;
  std::fprintf(stderr, "start-up...\n");
  measure_start_up(programs, runs);
  std::fprintf(stderr, "precision (about %d s)...\n", quick ? 10 : 60);
  measure_precision(programs, quick ? 4 : 17, quick ? 9 : 59, data);
  const int rounds = quick ? 2 : 7;
  std::fprintf(stderr, "cost of a countdown (about %d s)...\n", rounds * 11);
  measure_cost(programs, rounds);
  std::fprintf(stderr, "key latency...\n");
  measure_keys(programs.pause, quick ? 30 : 201);
  std::fprintf(stderr, "memory...\n");
  measure_memory(launcher, programs, quick ? 3 : 7);
  std::fprintf(stderr, "many at once...\n");
  measure_many(programs.pause, 200);
  remove_desktop_home();
  print_table();
  note_load();
  return 0;
}
