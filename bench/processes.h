// Process and pseudo-terminal support for the whole-command benchmark:
// children started the cheap way, with their CPU time, switches and peak
// memory; children on a terminal of their own whose output is timestamped;
// the CPUs runs are pinned to; a home folder that looks like a desktop's.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Argv = std::vector<std::string>;
// Variables set for a child ("NAME=value") over this process's own.
using Env = std::vector<std::string>;

std::int64_t now_ns();

// The locale the user runs with, for the peers that read one.
std::string user_lang();

// `path` made absolute; ends the process where there is no such file.
std::string absolute(const char* path);

// The CPUs this process may use; pinned runs take them one each, leaving
// the first where there are several.
class Cpus {
 public:
  Cpus();
  int for_index(std::size_t index) const;
  // Pins the calling thread, and the children it starts, to `cpu`.
  static void pin_here(int cpu);

 private:
  std::vector<int> cpus_;
};

// A home folder whose ALSA configuration makes the sound library load and
// play to its null device, as a desktop's does to its sound server; the
// program cannot tell it from one. Removed when this ends.
class DesktopHome {
 public:
  DesktopHome();
  ~DesktopHome();
  DesktopHome(const DesktopHome&) = delete;
  DesktopHome& operator=(const DesktopHome&) = delete;
  Env env() const { return {"HOME=" + folder_}; }

 private:
  std::string folder_;
};

struct Usage {
  double wall_ms = 0;
  double cpu_ms = 0;  // user + system
  long voluntary_switches = 0;
  long max_rss_kb = 0;
};

// Starts `argv` (its first word an absolute path: no search of PATH) in a
// session of its own, with `stdin_path` (or `stdin_fd`) as standard input
// and `stdout_fd` (or standard input's) as output. posix_spawn shares the
// parent's memory until the exec, so that the child's CPU time is the
// command's alone (its peak memory is not: see Launcher).
pid_t spawn(const Argv& argv, const Env& env, const char* stdin_path,
            int stdin_fd = -1, int stdout_fd = -1);

// Waits for `child`, started at `started`, and gives what it used.
Usage usage_of(pid_t child, std::int64_t started);

// A child with no terminal, its standard streams on /dev/null, or on pipes
// when `pipes` is set: its input one that is already at its end, as after
// `true |`, its output one that is read.
Usage run_detached(const Argv& argv, const Env& env = {}, bool pipes = false);

// Peak memory needs a small parent: a child's peak resident set counts the
// memory it shared with its parent before the exec, and this program's
// threads and buffers would be counted into every command. The launcher is
// forked before anything else, so it holds little more than the C library.
class Launcher {
 public:
  Launcher();
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Runs `argv` detached, as run_detached does, and waits for its end.
  Usage run(const Argv& argv, const Env& env = {});

 private:
  static void serve(int requests, int replies);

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
  PtyChild(const Argv& argv, Answers answers, const Env& env = {});
  // Runs `body` in a copy of this process on the terminal.
  explicit PtyChild(const std::function<void()>& body);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // When the child was started.
  std::int64_t started() const { return started_; }
  // Waits for the child's end and its output's.
  Usage finish();

  void type(char key);
  void terminate();
  bool ended();

  // Waits until the output holds `count` chunks; false at the deadline.
  bool wait_for_chunks(std::size_t count, std::int64_t deadline_ns);
  std::vector<Chunk> chunks();

 private:
  // The slave's side, with the spawning lock held.
  int open_terminal();
  // xterm's answers, in the order the requests came.
  void answer(const std::string& bytes);
  void read_all();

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

}  // namespace bench
