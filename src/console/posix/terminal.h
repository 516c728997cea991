// The keyboard: the program's controlling terminal, in the run's mode for
// the whole run, watched for key input without reading it, except where it
// must be read (an answer of the terminal owed, a queue at its limit); what
// is read then goes back to the terminal's input at the end.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "console/cursor_reply.h"
#include "console/key_bursts.h"
#include "console/posix/wait.h"
#include "console/screen.h"

namespace console {

class Terminal final : public KeyWatch {
 public:
  // Standard input when it is a terminal, else /dev/tty opened for the run;
  // null when neither can be had (no keyboard at all). A background job
  // gets its terminal too, to take over once it is in the foreground.
  static std::unique_ptr<Terminal> open(bool input_is_terminal);
  // A terminal the caller opened and keeps (benchmarks, tests).
  static std::unique_ptr<Terminal> adopt(int fd);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Non-canonical, no echo, no signal, literal-next or flow-control keys:
  // Ctrl-C, Ctrl-Z, Ctrl-\, Ctrl-S, Ctrl-Q and Ctrl-V are ordinary keys.
  // In the background the modes are set only once the program is continued
  // in the foreground. False when the modes cannot be had or set: the
  // terminal is then no keyboard.
  bool take_over();
  // Whether the run's modes are on the terminal now.
  bool in_effect() const;
  // The input's part of the end, while the run's modes still hold: waits a
  // bounded time for an answer still owed, then hands the keys read back to
  // the terminal's input (or drops all pending input after
  // discard_rest_at_end()).
  void settle();
  // settle(), then puts the modes back as found; the console gives back the
  // rest of what the run changed. Idempotent.
  void give_back();

  // Sends the cursor-position request, and the sentinel request after it,
  // through `out`, and waits up to `deadline` for the answers. Bytes pending
  // before the requests, and every byte that is not an answer, are keys kept
  // in order for take_key() and the next reader. An answer still owed after
  // the deadline is recognised and dropped whenever it comes. Asks nothing
  // (none) while an earlier answer is still owed.
  std::optional<Position> query_cursor(ByteSink& out,
                                       std::chrono::milliseconds deadline);
  // Whether `fd` is this same terminal, so that an answer to a request sent
  // there comes back here.
  bool is_device_of(int fd) const;

  // One whole key from the pending input, without ever waiting; empty when
  // nothing is pending. Unknown keys are dropped and the next one taken.
  std::string take_key();
  // Takes the bytes of one key, with a key text or not: whether there was
  // any key input.
  bool take_input();
  // Drops every pending key.
  void discard_pending();
  // From now on the pending input is being emptied: what is still pending
  // when the terminal is given back is dropped too, however much it is.
  void discard_rest_at_end() { discard_at_end_ = true; }

  // KeyWatch: the wait ends at key input that arrives after arm() and
  // begins a new key press (KeyBursts): the rest of a paste still coming
  // in pieces ends no wait.
  int fd() const override { return fd_; }
  void arm() override;
  bool new_input() override;
  int hold_ms() override;
  // Reads the input seen already into the look-ahead, where take_key()
  // serves it first and the end hands it back; only where it can go back
  // (or is to be dropped anyway). Input that arrives meanwhile stays queued.
  bool set_aside() override;

 private:
  Terminal(int fd, bool owned);
  int pending_bytes() const;
  // Waits up to `ms` for input to read; false when none came or the
  // terminal has hung up. True also when a signal interrupted the wait.
  bool input_within(std::int64_t ms);
  std::string read_pending();
  // Reads what is pending into the look-ahead, keys only: whether there
  // were keys.
  bool take_pending();
  bool take_bytes(std::string_view bytes);
  // Adds keys to the look-ahead, up to what can be handed back: whether
  // there were any.
  bool keep(std::string_view keys);
  // Hands the look-ahead back, no more than the queue has room for.
  void hand_back();
  bool may_hand_back() const;
  // After a countdown: drops the pending input, and what comes after it,
  // until the input has rested for KeyBursts::kQuietMs.
  void drop_until_quiet();

  int fd_;
  bool owned_;
  bool can_hand_back_;
  bool taken_ = false;
  bool discard_at_end_ = false;
  bool hung_up_ = false;  // seen to hang up: nothing more will come
  ReplySorter replies_;
  std::int64_t requested_at_ms_ = 0;
  // Keys read from the terminal, older than all it still holds; served
  // first by take_key() and handed back at the end. At most one queue's
  // worth (kInputQueueBytes): the newest beyond it are dropped.
  std::string look_ahead_;
  int armed_pending_ = 0;  // bytes pending when the wait last looked
  KeyBursts bursts_;
};

}  // namespace console
