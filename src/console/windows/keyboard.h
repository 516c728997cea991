// The keyboard of the Windows console and the waits on the tick grid.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "console/key_records.h"

namespace console {

// The fields of a console input record that the key mapping reads, with the
// character turned into the console's input code page.
KeyRecord key_record(const KEY_EVENT_RECORD& event, UINT code_page);

class Keyboard {
 public:
  // The console's input: standard input when it is the console, else the
  // console the program runs in (CONIN$); null when there is none, when it
  // cannot be read, or when the console has no window.
  static std::unique_ptr<Keyboard> open(bool input_is_console);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Processed, line, echo and virtual-terminal input off: Ctrl-C is an
  // ordinary key, and keys come one record at a time, unseen.
  void take_over();
  // Puts the records read ahead back in front of the console's input, for
  // whatever reads it next. Idempotent.
  void give_back();

  // Signalled while the console holds input records.
  HANDLE handle() const { return input_; }
  // A wait begins: the records pending now do not end it.
  void arm();
  // Called when handle() is signalled: whether a key-down record has arrived
  // since arm(). Leaves it pending; other records that arrived meanwhile are
  // read ahead so that the handle does not stay signalled.
  bool new_key_down();

  // One key from the records read ahead or pending, without ever waiting;
  // empty when none is left. Records that yield no key are dropped.
  std::string take_key();
  // Drops every pending record.
  void discard_pending();

 private:
  Keyboard(HANDLE input, bool owned);
  DWORD pending_records() const;
  // Moves every record the console holds to the look-ahead.
  void read_ahead();

  HANDLE input_;
  bool owned_;
  bool given_back_ = false;
  std::deque<INPUT_RECORD> look_ahead_;  // served before the console's input
  DWORD armed_pending_ = 0;              // records pending when the wait began
};

// The timed and untimed waits: the console's input and a waitable timer, the
// deadlines on the tick grid from QueryPerformanceCounter.
class Waiter {
 public:
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // The keyboard whose key-downs end a wait; null for none.
  void set_keyboard(Keyboard* keyboard) { keyboard_ = keyboard; }
  bool has_keyboard() const { return keyboard_ != nullptr; }

  // Waits `ticks` clock ticks (none: no time limit) or until a key-down.
  // Without a keyboard an untimed wait returns at once: nothing could end it.
  void wait(std::optional<std::uint32_t> ticks);

 private:
  HANDLE timer_ = nullptr;
  Keyboard* keyboard_ = nullptr;
};

// QueryPerformanceCounter in nanoseconds.
std::int64_t performance_now_ns();

}  // namespace console
