// A program on a real pseudo-terminal, with a terminal emulator (libvterm) as
// its screen. Everything the program writes is fed to the emulator, and the
// emulator's answers (such as the cursor-position reply to ESC [ 6 n) go back
// to the program as a real terminal would send them. Each change of the
// screen is kept as a timestamped frame, so a test can look back at what was
// on view and when. Every read has a deadline; only the own child is ever
// signalled, by its id.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process_state.h"

struct VTerm;
struct VTermScreen;

namespace e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A screen position counted from 1, row 1 at the top.
struct Position {
  int row = 1;
  int column = 1;
  bool operator==(const Position&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Position& p);

// What the screen showed from `at` until the next frame.
struct Frame {
  Clock::time_point at;
  std::vector<std::string> rows;  // right-trimmed, row 1 first
  Position cursor;
  bool cursor_visible = true;
  int scrolls = 0;  // rows scrolled up since the program started

  const std::string& row(int r) const { return rows.at(r - 1); }
  bool operator==(const Frame& other) const {
    return rows == other.rows && cursor == other.cursor &&
           cursor_visible == other.cursor_visible && scrolls == other.scrolls;
  }
};

using FramePredicate = std::function<bool(const Frame&)>;

class Terminal {
 public:
  struct Options {
    int rows = 25;
    int columns = 80;
    std::vector<std::string> environment = {};  // added to TERM, PATH, LANG
    // How long the terminal takes to answer requests such as the cursor-
    // position query, as a slow remote terminal would.
    milliseconds reply_delay{0};
    // When not zero, the answers go out one byte at a time, this far apart,
    // as a link that cuts them up would send them.
    milliseconds reply_byte_gap{0};
    // A terminal that does not report the cursor position, or that does not
    // answer the device-attributes request (CSI c).
    bool answers_position = true;
    bool answers_attributes = true;
    // The terminal's descriptors left non-blocking, as some callers leave
    // them.
    bool nonblocking = false;
    // An emulator whose index (ESC D) at the bottom of a scroll region moves
    // the region up without blanking its new bottom line, which goes on
    // showing what it showed, as terminology's does.
    bool index_keeps_bottom_line = false;
  };

  explicit Terminal(Options options);
  Terminal() : Terminal(Options{}) {}
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Before start(): bytes for the screen alone, as earlier programs would
  // have left it (text, cursor moves). The program never sees them.
  void prefill(std::string_view bytes);
  // Starts argv[0] (a path) on the pseudo-terminal, in cooked mode with echo
  // as a fresh terminal is, with TERM=xterm-256color.
  void start(const std::vector<std::string>& argv);

  // Typed keys: the bytes go to the program's input at once.
  void send(std::string_view bytes);
  // Typed keys as some emulators write a paste: `bytes` in pieces of
  // `piece` bytes, `gap` apart, each due at its time from the first on (a
  // late piece does not put off the rest).
  void send_in_pieces(std::string_view bytes, std::size_t piece,
                      std::chrono::microseconds gap);
  // Keys that arrive just before the next cursor-position reply, as keys
  // typed while the program waits for that reply would.
  void send_before_reply(std::string bytes) {
    before_reply_ = std::move(bytes);
  }
  // Keys as fast as the terminal takes them, for `duration`, as a program
  // writing into the terminal's input would send them; never blocks.
  void pour(milliseconds duration);
  // Signals the own child.
  void signal(int signal_number);
  // The window takes a new size, as when the user drags it: the emulator
  // moves its lines as xterm does (keeping the cursor's line in view, with
  // lines scrolled off the top kept and brought back), and the program gets
  // SIGWINCH.
  void resize(int rows, int columns);
  // The same for an emulator that moves its lines its own way on a resize:
  // `rearranged` (bytes for the screen alone, as for prefill()) puts the
  // lines and the cursor where that emulator has them, before the program
  // hears of the change.
  void resize(int rows, int columns, std::string_view rearranged);
  // The same, just before the terminal sees the next cursor-position
  // request: the answer then comes from the new size, while the program
  // may have taken the window's size a moment before, as a window dragged
  // through sizes makes it.
  void resize_before_next_query(int rows, int columns) {
    resize_before_query_ = {rows, columns};
  }

  // Reads until the program (the process named `name` in the terminal's
  // session) is inside a wait, so that a key sent now comes after the wait
  // began; false when it did not get there within `timeout`. `function` is
  // the kernel function it blocks in (see process_state.h).
  bool wait_for_wait(milliseconds timeout, std::string_view name = "pause",
                     std::string_view function = kInAWait);

  // Reads and shows the program's output for `duration`.
  void pump(milliseconds duration);
  // Reads until `done` holds or `timeout` passes; whether `done` held.
  bool wait_until(const std::function<bool()>& done, milliseconds timeout);
  bool wait_for_row(int row, std::string_view text, milliseconds timeout);
  // Reads until the child has ended and its output is shown. Its exit
  // status; 128 + the signal when a signal ended it; -1 when it still runs.
  int wait_exit(milliseconds timeout);
  // The same without reading any output, as a terminal that has stalled:
  // the child's exit status, or -1 when it still runs.
  int wait_exit_unread(milliseconds timeout);
  bool exited() const { return reaped_; }
  // How often the ended child gave up the processor to wait, and the
  // processor time it took (its threads together): its wake-ups, and
  // whether it spun.
  long voluntary_switches() const { return voluntary_switches_; }
  double cpu_seconds() const { return cpu_seconds_; }
  // The ended child's peak resident memory, in KiB.
  long peak_memory_kib() const { return peak_memory_kib_; }
  // The terminal goes away, as when its window is closed: the program's
  // side of it hangs up. Nothing can be read or sent afterwards.
  void hang_up();
  bool hung_up() const { return master_ < 0 && started_; }
  pid_t pid() const { return child_; }

  // The screen now.
  std::string row_text(int row) const;
  Position cursor() const;
  bool cursor_visible() const { return cursor_visible_; }
  int scrolls() const { return scrolls_; }
  // Whether the program wrote, erased or scrolled anything into the row.
  bool row_touched(int row) const { return touched_.at(row - 1); }
  std::string dump() const;  // the whole screen, for failure messages
  int rows() const { return rows_; }

  // The terminal's modes when the program started, and now.
  const termios& modes_at_start() const { return modes_at_start_; }
  termios modes() const;

  Clock::time_point started_at() const { return started_at_; }
  int cursor_replies() const { return cursor_replies_; }

  // The screen as it changed since the start, oldest first.
  const std::vector<Frame>& frames() const { return frames_; }
  // The first frame from `after` on for which `matches` holds; null if none.
  const Frame* first(const FramePredicate& matches,
                     Clock::time_point after = Clock::time_point{}) const;
  // Of the frames for which `matches` holds, the one that stayed on view
  // longest: the settled state, not a half-written one.
  const Frame* settled(const FramePredicate& matches) const;

 private:
  friend struct VtCallbacks;
  // One read with a deadline; false when nothing more will come.
  bool read_once(milliseconds timeout);
  void feed(const char* bytes, std::size_t length);
  // The emulator's own handling of the program's output.
  void show(std::string_view bytes);
  void record_frame();
  void write_master(std::string_view bytes);
  // Sends the answers that are due.
  void send_due();
  bool try_reap();

  int rows_;
  int columns_;
  std::vector<std::string> environment_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  pid_t child_ = -1;
  bool started_ = false;
  bool eof_ = false;
  bool reaped_ = false;
  int exit_status_ = -1;
  long voluntary_switches_ = 0;
  double cpu_seconds_ = 0;
  long peak_memory_kib_ = 0;
  bool nonblocking_ = false;
  Clock::time_point started_at_;
  Clock::time_point last_read_;
  termios modes_at_start_{};

  Options answering_;
  // Answers on their way, each due at its time.
  std::vector<std::pair<Clock::time_point, std::string>> outgoing_;
  std::vector<std::vector<std::uint32_t>> scrollback_;  // oldest first
  std::string answers_;       // the emulator's output, sent after each feed
  std::string before_reply_;  // keys to send before the next reply
  std::pair<int, int> resize_before_query_{0, 0};  // rows, columns
  int cursor_replies_ = 0;
  bool cursor_visible_ = true;
  int scrolls_ = 0;
  std::vector<bool> touched_;
  std::vector<Frame> frames_;
};

}  // namespace e2e
