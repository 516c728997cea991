#include "process_state.h"

#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

namespace {

// Whether the process lets SIGTERM through now (SigBlk in its status).
bool lets_sigterm_through(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      const unsigned long long blocked =
          std::stoull(line.substr(7), nullptr, 16);
      return (blocked & (1ULL << (SIGTERM - 1))) == 0;
    }
  }
  return false;
}

bool waits(const std::string& pid, const std::string& wchan) {
  // A poll's wchan differs between kernels (do_sys_poll,
  // poll_schedule_timeout): any poll but epoll's, or a select (do_select).
  const bool in_poll = (wchan.find("poll") != std::string::npos &&
                        wchan.find("epoll") == std::string::npos) ||
                       wchan.find("select") != std::string::npos;
  return wchan == "do_epoll_wait" || (in_poll && lets_sigterm_through(pid));
}

// A signal set of the process's status ("SigBlk:", "ShdPnd:"), or 0.
unsigned long long signal_set(const std::string& status,
                              const std::string& field) {
  const auto at = status.find("\n" + field);
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 1 + field.size()), nullptr, 16);
}

}  // namespace

bool runs_the_program(pid_t pid) {
  const std::string id = std::to_string(pid);
  char exe[4096];
  const ssize_t length =
      readlink(("/proc/" + id + "/exe").c_str(), exe, sizeof exe);
  if (length <= 0) return false;
  const std::string runs(exe, static_cast<std::size_t>(length));
  if (runs == PAUSE_PROGRAM) return true;
  if (std::string_view(PAUSE_EMULATOR).empty() || runs != PAUSE_EMULATOR)
    return false;
  std::ifstream command_line("/proc/" + id + "/cmdline");
  for (std::string word; std::getline(command_line, word, '\0');) {
    if (word == PAUSE_PROGRAM) return true;
  }
  return false;
}

bool holds_back(pid_t pid, int signal_number) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/status");
  std::stringstream text;
  text << file.rdbuf();
  const std::string status = text.str();
  const unsigned long long bit = 1ULL << (signal_number - 1);
  // A zombie's state is Z; one that is ending has let its signals go.
  return status.find("\nState:\tZ") == std::string::npos &&
         status.find("\nState:") != std::string::npos &&
         (signal_set(status, "ShdPnd:") & bit) != 0 &&
         (signal_set(status, "SigBlk:") & bit) != 0;
}

bool in_a_wait(pid_t pid) {
  const std::string id = std::to_string(pid);
  std::ifstream wchan("/proc/" + id + "/wchan");
  std::string found;
  std::getline(wchan, found);
  return waits(id, found);
}

bool blocked_in(pid_t session, std::string_view name,
                std::string_view function) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  bool blocked = false;
  while (const dirent* entry = readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(stat_file, stat);
    // pid (comm) state ppid pgrp session ...
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos ||
        close + 2 > stat.size())
      continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, its_session = 0;
    rest >> state >> ppid >> pgrp >> its_session;
    if (its_session != session ||
        stat.substr(open + 1, close - open - 1) != name)
      continue;
    std::ifstream wchan("/proc/" + pid + "/wchan");
    std::string found;
    std::getline(wchan, found);
    blocked = function != kInAWait ? found == function : waits(pid, found);
    break;
  }
  closedir(processes);
  return blocked;
}

}  // namespace e2e
