// The keyboard: the program's controlling terminal, in the run's mode for
// the whole run, watched for key input without reading it.
#pragma once

#include <termios.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "console/screen.h"
#include "console/wait_posix.h"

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
  // Puts the modes back as found, keeping pending input, and with them
  // everything else the run changed. Idempotent.
  void give_back();

  // Sends the cursor-position query through `out` and waits up to `deadline`
  // for the answer. Keys typed before it are handed back to the terminal's
  // input, or kept for take_key() where the system does not permit that.
  // Without an answer, a reply that comes later is recognised and dropped.
  std::optional<Position> query_cursor(ByteSink& out, std::chrono::milliseconds deadline);

  // One whole key from the pending input, without ever waiting; empty when
  // nothing is pending. Unknown keys are dropped and the next one taken.
  std::string take_key();
  // Drops every pending key.
  void discard_pending();

  // KeyWatch: the wait ends at key input that arrives after arm(), which is
  // not read.
  int fd() const override { return fd_; }
  void arm() override;
  bool new_input() override;

 private:
  Terminal(int fd, bool owned);
  int pending_bytes() const;
  std::string read_pending();
  // Hands `keys` back to the terminal's input, else keeps them here.
  void hand_back(const std::string& keys);
  // Removes a cursor-position reply still owed from `bytes`.
  void drop_late_reply(std::string& bytes);

  int fd_;
  bool owned_;
  bool can_hand_back_;
  bool taken_ = false;
  bool reply_owed_ = false;
  std::string look_ahead_;     // keys served first by take_key()
  std::string reply_so_far_;   // the start of a late reply cut by a read
  int armed_pending_ = 0;      // bytes pending when the wait began
};

}  // namespace console
