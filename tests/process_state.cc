#include "process_state.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

namespace e2e {

bool blocked_in(pid_t session, std::string_view name,
                std::string_view function) {
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return false;
  std::string found;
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
    std::getline(wchan, found);
    break;
  }
  closedir(processes);
  return found == function;
}

}  // namespace e2e
