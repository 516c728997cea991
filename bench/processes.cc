#include "processes.h"

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

extern char** environ;

namespace bench {

namespace {

// Held while descriptors are made and a child forked, so that no child
// inherits another's pipe or terminal (which would keep it open).
std::mutex& spawning() {
  static std::mutex mutex;
  return mutex;
}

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

}  // namespace

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string user_lang() {
  const char* lang = std::getenv("LANG");
  return std::string("LANG=") + (lang != nullptr ? lang : "");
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

Cpus::Cpus() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) cpus_.push_back(cpu);
    }
  }
  if (cpus_.empty()) cpus_.push_back(0);
}

int Cpus::for_index(std::size_t index) const {
  if (cpus_.size() == 1) return cpus_[0];
  return cpus_[1 + index % (cpus_.size() - 1)];
}

void Cpus::pin_here(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

DesktopHome::DesktopHome() {
  char folder[] = "/tmp/pause-bench-desktop-XXXXXX";
  if (mkdtemp(folder) == nullptr) std::abort();
  folder_ = folder;
  std::ofstream(folder_ + "/.asoundrc") << "pcm.!default { type null }\n";
}

DesktopHome::~DesktopHome() {
  std::remove((folder_ + "/.asoundrc").c_str());
  rmdir(folder_.c_str());
}

pid_t spawn(const Argv& argv, const Env& env, const char* stdin_path,
            int stdin_fd, int stdout_fd) {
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

Usage usage_of(pid_t child, std::int64_t started) {
  int status = 0;
  rusage ru{};
  wait4(child, &status, 0, &ru);
  auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {(now_ns() - started) / 1e6, ms(ru.ru_utime) + ms(ru.ru_stime),
          ru.ru_nvcsw, ru.ru_maxrss};
}

Usage run_detached(const Argv& argv, const Env& env, bool pipes) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  std::unique_lock lock(spawning());
  if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0))
    std::abort();
  std::thread drain;
  const std::int64_t started = now_ns();
  const pid_t child = pipes ? spawn(argv, env, nullptr, in[0], out[1])
                            : spawn(argv, env, "/dev/null");
  lock.unlock();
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

Launcher::Launcher() {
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

Launcher::~Launcher() {
  close(to_);
  close(from_);
  waitpid(pid_, nullptr, 0);
}

Usage Launcher::run(const Argv& argv, const Env& env) {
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

void Launcher::serve(int requests, int replies) {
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

PtyChild::PtyChild(const Argv& argv, Answers answers, const Env& env)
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

PtyChild::PtyChild(const std::function<void()>& body)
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

PtyChild::~PtyChild() {
  if (!reaped_) finish();
  close(master_);
}

Usage PtyChild::finish() {
  const Usage usage = usage_of(pid_, started_);
  reaped_ = true;
  reader_.join();
  return usage;
}

void PtyChild::type(char key) {
  [[maybe_unused]] auto w = write(master_, &key, 1);
}

void PtyChild::terminate() { kill(pid_, SIGTERM); }

bool PtyChild::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool PtyChild::wait_for_chunks(std::size_t count, std::int64_t deadline_ns) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock,
                           std::chrono::nanoseconds(deadline_ns - now_ns()),
                           [&] { return chunks_.size() >= count || ended_; }) &&
         chunks_.size() >= count;
}

std::vector<PtyChild::Chunk> PtyChild::chunks() {
  std::lock_guard lock(mutex_);
  return chunks_;
}

int PtyChild::open_terminal() {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  int slave = -1;
  spawning_ = std::unique_lock(spawning());
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) std::abort();
  close_on_exec(master_);
  close_on_exec(slave);
  return slave;
}

void PtyChild::answer(const std::string& bytes) {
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

void PtyChild::read_all() {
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

}  // namespace bench
