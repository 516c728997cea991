// The cost of a run that does not wait (`pause -1`, output redirected): wall
// time from fork to exit and peak memory, beside the smallest programs a
// script could call in its place.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Figures {
  double median_ms, p99_ms;
  long max_rss_kb;
};

Figures measure(const std::vector<std::string>& argv, int runs) {
  std::vector<double> times;
  long max_rss = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      setsid();  // no controlling terminal: nothing to take over
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    max_rss = std::max(max_rss, usage.ru_maxrss);
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100], max_rss};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pause = argc > 1 ? argv[1] : "build/pause";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
      {"pause -1", {pause, "-1"}},
      {"pause 32768 (failure)", {pause, "32768"}},
      {"true", {"/bin/true"}},
      {"sleep 0", {"/bin/sleep", "0"}},
      {"bash -c 'read -t 0'", {"/bin/bash", "-c", "read -t 0"}},
  };
  std::printf("%d runs each\n%-24s %10s %10s %12s\n", runs, "command", "median ms", "p99 ms",
              "max RSS kB");
  for (const auto& [name, command] : commands) {
    const Figures f = measure(command, runs);
    std::printf("%-24s %10.2f %10.2f %12ld\n", name, f.median_ms, f.p99_ms, f.max_rss_kb);
  }
  return 0;
}
