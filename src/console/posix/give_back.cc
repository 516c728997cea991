#include "console/posix/give_back.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "console/posix/job_control.h"
#include "console/posix/select.h"
#include "console/posix/system.h"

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
  // The end wrote the undo bytes, which an interrupt key may have dropped,
  // and (not yet waited for) which may still be on their way.
  std::atomic<bool> undone_at_end{false};
  std::atomic<bool> on_their_way{false};
};
WriteRecord g_writes[static_cast<int>(WriteUndo::kCount)];

// How long an undo waits for a terminal that does not take output, and for
// its bytes to leave.
constexpr int kWriteWaitMs = 250;
// How long a terminal that passes output on later is given to pass the last
// bytes on, where that cannot be waited for.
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
// a job in the background. (A pseudo-terminal passes output on later than
// it reports: see hand_on_undos().)
void drain_bounded(int fd) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) return;  // not a terminal
  for (int waited = 0; queued > 0 && waited < kWriteWaitMs; ++waited) {
    sleep_a_millisecond();
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) return;
  }
}

// Waits, where `wait` says, until the undo bytes written at the end have
// been passed on where the terminal does that later than it reports (a
// pseudo-terminal), or gives that the time a loaded machine may take where
// it cannot be waited for; either way they are not waited for again.
void hand_on_undos(bool wait) {
  for (WriteRecord& record : g_writes) {
    if (record.on_their_way.exchange(false) && wait &&
        !wait_until_passed_on(record.fd.load())) {
      const timespec handed_on{0, kHandOnWaitNs};
      nanosleep(&handed_on, nullptr);
    }
  }
}

// A pseudo-terminal passes output on to the emulator's side a moment after
// it is written, from a kernel worker that cannot be watched from this side
// and that a loaded machine may keep waiting for milliseconds; an interrupt
// key that the kernel takes once the modes are back drops what is not yet
// passed on. Such a key signals this process group, while the termination
// signals are still held back: where one is pending, the undo bytes written
// at the end go out again. The kernel signals and drops under a lock that
// a write waits for, so the second copy comes after the drop. A wait for
// the worker instead would cost every end on a terminal its length.
void rewrite_after_interrupt_key() {
  sigset_t pending;
  if (sigpending(&pending) != 0 || (sigismember(&pending, SIGINT) != 1 &&
                                    sigismember(&pending, SIGQUIT) != 1)) {
    return;
  }
  for (WriteRecord& record : g_writes) {
    if (!record.undone_at_end.exchange(false)) continue;
    write_bounded(record.fd.load(), record.undo, record.undo_length);
  }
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

// Input the kernel has taken from the emulator but not yet handed to the
// line discipline is handed on now, under the run's modes, where an
// interrupt key among it is only a byte: once the modes are back, that key
// would make the kernel drop the output not yet passed on the other way,
// the show-cursor among it. A look for input does the handing on when it
// finds too little to read, so the modes ask, for that look, for one byte
// more than is there (a look past 255 waiting bytes cannot be made so).
// Whether any key is there: someone is typing, or a key stays pending.
bool take_input_in_flight(int fd, const termios& run) {
  int waiting = 0;
  if (calls().queued_input(fd, &waiting) != 0) return true;
  if (waiting > 0) {
    if (waiting >= 255) return true;
    termios asking = run;
    asking.c_cc[VMIN] = static_cast<cc_t>(waiting + 1);
    set_modes(fd, asking);
  }
  // Ready: more came than was there.
  return wait_ready(fd, Readiness::kRead, 0) == 1 || waiting > 0;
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
// with a redo are kept for the continue. The latch is held or closed
// already: another thread's change under way is waited for, and then
// undone.
void undo_writes(bool for_stop) {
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
    if (!for_stop) {
      record.undone_at_end.store(true);
      record.on_their_way.store(true);
    }
  }
}

}  // namespace

void undo_writes_for_stop() { undo_writes(true); }

void redo_writes() {
  for (WriteRecord& record : g_writes) {
    int expected = kSuspended;
    if (!record.state.compare_exchange_strong(expected, kInEffect)) continue;
    write_bounded(record.fd.load(), record.redo, record.redo_length);
  }
}

void hand_back_modes() {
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

ModesAgain take_modes_again() {
  if (g_modes.state.load() == kNone) return ModesAgain::kNone;
  const int fd = g_modes.fd.load();
  if (!in_foreground(fd)) return ModesAgain::kInBackground;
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
  return ModesAgain::kTaken;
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

bool modes_handed_back() { return g_modes.state.load() == kSuspended; }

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

bool begin_change(WriteUndo slot, int fd, std::string_view undo,
                  UndoCall call) {
  WriteRecord& record = g_writes[static_cast<int>(slot)];
  // Announced before the latch is looked at, as the give-back closes the
  // latch before it looks for changes under way: one of the two sees the
  // other.
  record.changing.store(true);
  if (!changes_may_begin()) {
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
    if (in_foreground(fd)) {
      const int active = g_modes.active.load();
      // An interrupt key right after the last one could come before the
      // undo bytes have gone on: where keys are there, their going on is
      // waited for. Where none is, one typed from now on reaches the
      // kernel's workers after those bytes, which they take in order.
      hand_on_undos(take_input_in_flight(fd, g_modes.run[active]));
      put_back_modes(fd, g_modes.found[active]);
      errno = saved_errno;
      return;
    }
  }
  // Modes not the program's to put back (its input is no terminal, or in
  // the background): an interrupt key may come at any moment.
  hand_on_undos(true);
  errno = saved_errno;
}

void use_terminal_calls(const TerminalCalls* calls) {
  g_calls.store(calls != nullptr ? calls : &kSystemCalls);
}

void give_back_everything() {
  const int saved_errno = errno;
  close_changes();
  undo_writes(false);
  give_back_modes();
  rewrite_after_interrupt_key();
  errno = saved_errno;
}

}  // namespace console
