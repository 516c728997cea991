// What the virtual machine's scenarios need beside busybox:
//   guest_helper console MS DIVISOR [CUT_NS]
//                                     the console's own tone for MS ms (on
//                                     standard input, which must be a
//                                     virtual console), cut after CUT_NS
//   guest_helper speaker NS HZ        the speaker's input device: SND_TONE,
//                                     then 0 after NS ns
//   guest_helper kill-when-sounding MS
//                                     SIGTERM to the process called pause,
//                                     MS ms after the speaker starts
// The tones are the references beside the program's: the same kernel
// interfaces, timed as plainly as possible.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

void sleep_ns(long long ns) {
  const timespec length{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &length, nullptr) == EINTR) {
  }
}

bool write_tone(int fd, int hz) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = hz;
  return write(fd, &event, sizeof event) == sizeof event;
}

// The first event node that can sound a tone.
int open_speaker() {
  for (int i = 0; i < 32; ++i) {
    const std::string node = "/dev/input/event" + std::to_string(i);
    const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned long bits[SND_MAX / (sizeof(long) * CHAR_BIT) + 1] = {};
    if (ioctl(fd, EVIOCGBIT(EV_SND, sizeof bits), bits) >= 0 &&
        (bits[0] >> SND_TONE) & 1)
      return fd;
    close(fd);
  }
  return -1;
}

std::string read_file(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, got);
  close(fd);
  return text;
}

// The speaker sounds while bits 0 and 1 of port 0x61 are set, whichever
// way the kernel was asked for the tone.
bool speaker_on(int port) {
  unsigned char value = 0;
  return pread(port, &value, 1, 0x61) == 1 && (value & 3) == 3;
}

pid_t find_pause() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file("/proc/" + name + "/comm") == "pause\n") {
      found = std::atoi(name.c_str());
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s console MS DIVISOR [CUT_NS] | speaker NS HZ | "
                 "kill-when-sounding MS\n",
                 argv[0]);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "console" && (argc == 4 || argc == 5)) {
    const long long ms = std::atoll(argv[2]);
    const unsigned long argument =
        static_cast<unsigned long>(ms) << 16 | std::atol(argv[3]);
    if (ioctl(0, KDMKTONE, argument) != 0) {
      std::perror("KDMKTONE");
      return 1;
    }
    if (argc == 5) {
      sleep_ns(std::atoll(argv[4]));
      return ioctl(0, KDMKTONE, 0) == 0 ? 0 : 1;
    }
    // Outlive the tone, so that nothing that follows cuts it.
    sleep_ns((ms + 20) * 1'000'000);
    return 0;
  }
  if (command == "speaker" && argc == 4) {
    const int fd = open_speaker();
    if (fd < 0 || !write_tone(fd, std::atoi(argv[3]))) {
      std::fprintf(stderr, "no speaker device\n");
      return 1;
    }
    sleep_ns(std::atoll(argv[2]));
    return write_tone(fd, 0) ? 0 : 1;
  }
  if (command == "kill-when-sounding" && argc == 3) {
    const int port = open("/dev/port", O_RDONLY | O_CLOEXEC);
    for (int i = 0; port >= 0 && i < 100'000; ++i) {
      if (speaker_on(port)) {
        sleep_ns(std::atoll(argv[2]) * 1'000'000);
        const pid_t pid = find_pause();
        return pid > 0 && kill(pid, SIGTERM) == 0 ? 0 : 1;
      }
      sleep_ns(100'000);
    }
    std::fprintf(stderr, "the speaker never sounded\n");
    return 1;
  }
  std::fprintf(stderr, "unknown command or arguments: %s\n", command.c_str());
  return 2;
}
