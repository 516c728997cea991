#include "console/posix/give_back.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "console/posix/select.h"

namespace console {

namespace {

// A record's state. The buffers behind it are written only while no handler
// can act on them: before the state is published (release), or by the
// continue handler, which nothing else interrupts.
enum State : int { kNone, kInEffect, kSuspended };

struct ModesRecord {
  std::atomic<int> state{kNone};
  std::atomic<int> fd{-1};
  // Two copies, so that continuing can take fresh modes without a reader
  // ever seeing half of them.
  std::atomic<int> active{0};
  termios found[2]{};
  termios run[2]{};
};
ModesRecord g_modes;
static_assert(std::atomic<int>::is_always_lock_free);

constexpr std::size_t kMaxUndoBytes = 32;
struct WriteRecord {
  std::atomic<int> state{kNone};
  std::atomic<int> fd{-1};
  // Another thread is between begin_change() and end_change().
  std::atomic<bool> changing{false};
  char undo[kMaxUndoBytes]{};
  std::size_t undo_length = 0;
  char redo[kMaxUndoBytes]{};
  std::size_t redo_length = 0;
  // Where set, the undo is this call instead of the bytes.
  std::atomic<UndoCall> undo_call{nullptr};
};
WriteRecord g_writes[static_cast<int>(WriteUndo::kCount)];

// Whether other threads may make changes: held while the terminal is handed
// back for a stop, closed for good once the give-back has begun.
enum Latch : int { kOpen, kHeld, kClosed };
std::atomic<int> g_latch{kOpen};

// How long an undo waits for a terminal that does not take output, and for
// its bytes to leave.
constexpr int kWriteWaitMs = 250;
// How long a pseudo-terminal is given to pass the last bytes on.
constexpr long kHandOnWaitNs = 3'000'000;
// How long the give-back waits for another thread's change under way: a
// single write, unless that thread itself has crashed.
constexpr int kChangeWaitMs = 100;

void sleep_a_millisecond() {
  const timespec millisecond{0, 1'000'000};
  nanosleep(&millisecond, nullptr);
}

// Writes with a bound: a terminal that does not read must not hold an end.
void write_bounded(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const int ready =
        wait_ready(fd, Readiness::kWrite, ms_timeout(kWriteWaitMs));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t written = write(fd, bytes, length);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Waits, with the same bound, until the terminal has sent what it was given:
// the interrupt key once the modes are back makes the kernel drop unsent
// output, a show-cursor among it. TIOCOUTQ, not tcdrain(): that would stop
// a job in the background. A pseudo-terminal reports nothing queued, but
// passes its bytes on to the emulator's side a moment later, from a kernel
// worker that a loaded machine may keep waiting for milliseconds, and which
// cannot be watched from this side: that long is waited for too.
void drain_bounded(int fd) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) return;  // not a terminal
  for (int waited = 0; queued > 0 && waited < kWriteWaitMs; ++waited) {
    sleep_a_millisecond();
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) return;
  }
  const timespec handed_on{0, kHandOnWaitNs};
  nanosleep(&handed_on, nullptr);
}

int system_get_modes(int fd, termios* modes) { return tcgetattr(fd, modes); }
int system_set_modes(int fd, const termios* modes) {
  // TCSANOW, never a flush: the key that ended the prompt stays pending.
  return tcsetattr(fd, TCSANOW, modes);
}
int system_queued_input(int fd, int* bytes) {
  return ioctl(fd, FIONREAD, bytes);
}
constexpr TerminalCalls kSystemCalls{system_get_modes, system_set_modes,
                                     system_queued_input, tcgetpgrp};
std::atomic<const TerminalCalls*> g_calls{&kSystemCalls};

const TerminalCalls& calls() { return *g_calls.load(); }

// Whether modes may be set on `fd`: from the background that raises SIGTTOU,
// and the foreground job's modes are not ours to set. A terminal that is not
// the controlling one cannot tell, and may be set.
bool in_foreground(int fd) {
  const pid_t foreground = calls().foreground(fd);
  return foreground < 0 || foreground == getpgrp();
}

void set_modes(int fd, const termios& modes) {
  while (calls().set_modes(fd, &modes) != 0 && errno == EINTR) {
  }
}

// Puts `found` back. Where turning canonical input on sets PENDIN (macOS,
// the BSDs), the kernel passes the input still queued through the line
// discipline again at the next read, select or FIONREAD, under the modes of
// then: a key left pending would be echoed, and Ctrl-C, Ctrl-Z, Ctrl-\ or
// Ctrl-S would act as signal or flow-control keys on the shell. So
// canonical input comes back first with all of those still off, one look
// at the queue replays it under them, and only then the rest. (Linux
// defines the flag but ignores it; the steps change nothing there.)
void put_back_modes(int fd, const termios& found) {
#ifdef PENDIN
  if ((found.c_lflag & ICANON) != 0) {
    termios quiet = found;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ISIG | IEXTEN);
    quiet.c_iflag &= ~static_cast<tcflag_t>(IXON);
    set_modes(fd, quiet);
    int queued = 0;
    calls().queued_input(fd, &queued);
  }
#endif
  set_modes(fd, found);
}

bool same_modes(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag ||
      a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag) {
    return false;
  }
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

// Undoes the byte-writing changes, newest kind first. For a stop, those
// with a redo are kept for the continue. Other threads make no change from
// now on; one under way is waited for, and then undone.
void undo_writes(bool for_stop) {
  if (for_stop) {
    int open = kOpen;
    g_latch.compare_exchange_strong(open, kHeld);
  } else {
    g_latch.store(kClosed);
  }
  for (int i = static_cast<int>(WriteUndo::kCount) - 1; i >= 0; --i) {
    WriteRecord& record = g_writes[i];
    for (int waited = 0; record.changing.load() && waited < kChangeWaitMs;
         ++waited) {
      sleep_a_millisecond();
    }
    int expected = kInEffect;
    const int next = for_stop && record.redo_length > 0 ? kSuspended : kNone;
    if (!record.state.compare_exchange_strong(expected, next)) {
      if (!for_stop) record.state.store(kNone);
      continue;
    }
    if (const UndoCall call = record.undo_call.load()) {
      call(record.fd.load());
      continue;
    }
    write_bounded(record.fd.load(), record.undo, record.undo_length);
    drain_bounded(record.fd.load());
  }
}

void redo_writes() {
  int held = kHeld;
  g_latch.compare_exchange_strong(held, kOpen);
  for (WriteRecord& record : g_writes) {
    int expected = kSuspended;
    if (!record.state.compare_exchange_strong(expected, kInEffect)) continue;
    write_bounded(record.fd.load(), record.redo, record.redo_length);
  }
}

}  // namespace

void suspend_terminal() {
  undo_writes(true);
  int expected = kInEffect;
  if (!g_modes.state.compare_exchange_strong(expected, kSuspended)) return;
  const int fd = g_modes.fd.load();
  const int active = g_modes.active.load();
  // From the background too where the run's modes are still on the
  // terminal: a SIGSTOP, which cannot be caught, leaves them there, and a
  // shell that keeps no modes of its own (dash) goes on with them. Every
  // caller blocks SIGTTOU, which lets the call through from there.
  termios now{};
  if (in_foreground(fd) || (calls().get_modes(fd, &now) == 0 &&
                            same_modes(now, g_modes.run[active]))) {
    put_back_modes(fd, g_modes.found[active]);
  }
}

void resume_terminal() {
  const int state = g_modes.state.load();
  if (state == kNone) {
    redo_writes();
    return;
  }
  const int fd = g_modes.fd.load();
  if (!in_foreground(fd)) {
    // Continued in the background: the shell owns the terminal.
    suspend_terminal();
    return;
  }
  const int active = g_modes.active.load();
  termios fresh{};
  if (calls().get_modes(fd, &fresh) == 0 &&
      !same_modes(fresh, g_modes.run[active])) {
    // What the user set meanwhile (or the shell put back when the program
    // stopped) is what the end puts back. The run's modes are made afresh
    // from it, not as a difference from the modes found before: those of a
    // background start are the shell's line editor's (readline's are
    // neither canonical nor echoing), not what the shell gives a job.
    const int next = 1 - active;
    g_modes.run[next] = run_modes(fresh);
    g_modes.found[next] = fresh;
    g_modes.active.store(next);
    g_modes.state.store(kInEffect);
    set_modes(fd, g_modes.run[next]);
  } else {
    g_modes.state.store(kInEffect);
  }
  redo_writes();
}

termios run_modes(const termios& found) {
  termios run = found;
  run.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  run.c_iflag &= ~static_cast<tcflag_t>(IXON);
  run.c_cc[VMIN] = 1;
  run.c_cc[VTIME] = 0;
  return run;
}

void record_modes(int fd, const termios& found, bool in_effect) {
  g_modes.state.store(kNone);
  const int active = g_modes.active.load();
  g_modes.found[active] = found;
  g_modes.run[active] = run_modes(found);
  g_modes.fd.store(fd);
  g_modes.state.store(in_effect ? kInEffect : kSuspended,
                      std::memory_order_release);
}

bool modes_in_effect() { return g_modes.state.load() == kInEffect; }

bool terminal_suspended() { return g_modes.state.load() == kSuspended; }

void record_write_undo(WriteUndo slot, int fd, std::string_view undo,
                       std::string_view redo) {
  WriteRecord& record = g_writes[static_cast<int>(slot)];
  if (record.state.load() == kInEffect && record.fd.load() == fd) return;
  record.state.store(kNone);
  record.fd.store(fd);
  record.undo_call.store(nullptr);
  record.undo_length = undo.copy(record.undo, kMaxUndoBytes);
  record.redo_length = redo.copy(record.redo, kMaxUndoBytes);
  record.state.store(kInEffect, std::memory_order_release);
}

void forget_write_undo(WriteUndo slot) {
  g_writes[static_cast<int>(slot)].state.store(kNone);
}

namespace {
std::atomic<bool> g_line_left{false};
}  // namespace

void leave_line() {
  forget_write_undo(WriteUndo::kLine);
  g_line_left.store(true);
}

bool take_line_left() { return g_line_left.exchange(false); }

namespace {

bool begin_change(WriteUndo slot, int fd, std::string_view undo,
                  UndoCall call) {
  WriteRecord& record = g_writes[static_cast<int>(slot)];
  // Announced before the latch is looked at, as the give-back closes the
  // latch before it looks for changes under way: one of the two sees the
  // other.
  record.changing.store(true);
  if (g_latch.load() != kOpen) {
    record.changing.store(false);
    return false;
  }
  if (record.state.load() != kInEffect || record.fd.load() != fd) {
    record.state.store(kNone);
    record.fd.store(fd);
    record.undo_call.store(call);
    record.undo_length = undo.copy(record.undo, kMaxUndoBytes);
    record.redo_length = 0;
    record.state.store(kInEffect, std::memory_order_release);
  }
  return true;
}

}  // namespace

bool begin_change(WriteUndo slot, int fd, std::string_view undo) {
  return begin_change(slot, fd, undo, nullptr);
}

bool begin_change(WriteUndo slot, int fd, UndoCall undo) {
  return begin_change(slot, fd, {}, undo);
}

void end_change(WriteUndo slot) {
  g_writes[static_cast<int>(slot)].changing.store(false);
}

void give_back_modes() {
  const int saved_errno = errno;
  if (g_modes.state.exchange(kNone) == kInEffect) {
    const int fd = g_modes.fd.load();
    if (in_foreground(fd))
      put_back_modes(fd, g_modes.found[g_modes.active.load()]);
  }
  errno = saved_errno;
}

void use_terminal_calls(const TerminalCalls* calls) {
  g_calls.store(calls != nullptr ? calls : &kSystemCalls);
}

void give_back_everything() {
  const int saved_errno = errno;
  undo_writes(false);
  give_back_modes();
  errno = saved_errno;
}

}  // namespace console
