// The keyboard of the Windows console and the waits on the tick grid.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "console/key_records.h"
#include "console/wait_step.h"

namespace console {

// The fields of a console input record that the key mapping reads, with the
// character turned into the console's input code page.
KeyRecord key_record(const KEY_EVENT_RECORD& event, UINT code_page);

// The console's input as the waits watch it: its handle is signalled while
// it holds records, whether seen already or not.
class Keyboard final : public KeyWatch {
 public:
  // The console's input: standard input when it is the console, else the
  // console the program runs in (CONIN$); null when there is none, when it
  // cannot be read, or when the console has no window.
  static std::unique_ptr<Keyboard> open(bool input_is_console);
  ~Keyboard() override;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Processed, line, echo and virtual-terminal input off: Ctrl-C is an
  // ordinary key, and keys come one record at a time, unseen.
  void take_over();
  // Puts the records read ahead back in front of the console's input, for
  // whatever reads it next; after discard_rest_at_end() drops every record
  // instead. Idempotent.
  void give_back();

  // Signalled while the console holds input records.
  HANDLE handle() const { return input_; }
  // KeyWatch. No descriptor: the waits wait on handle().
  int fd() const override { return -1; }
  // The records pending now do not end a wait.
  void arm() override;
  // Whether a key-down record has arrived since arm(); leaves it pending.
  bool new_input() override;
  // Reads the records new_input() looked at into the look-ahead, so that
  // the handle does not stay signalled for them; later ones stay pending.
  bool set_aside() override;

  // One key from the records read ahead or pending, without ever waiting;
  // empty when none is left. Records that yield no key are dropped.
  std::string take_key();
  // Drops every pending record.
  void discard_pending();
  // From now on the pending input is being emptied: what is still pending
  // when the console is given back is dropped too, however much it is.
  void discard_rest_at_end() { drop_at_end_ = true; }

 private:
  Keyboard(HANDLE input, bool owned);
  DWORD pending_records() const;
  // Moves up to `limit` records the console holds to the look-ahead; false
  // when they cannot be read.
  bool read_ahead(DWORD limit = MAXDWORD);

  HANDLE input_;
  bool owned_;
  bool given_back_ = false;
  bool drop_at_end_ = false;
  std::deque<INPUT_RECORD> look_ahead_;  // served before the console's input
  DWORD armed_pending_ = 0;              // records pending when the wait began
  DWORD looked_at_ = 0;                  // records new_input() looked at
};

// The timed and untimed waits, decided by run_wait(): the console's input
// and a waitable timer under WaitForMultipleObjects, the deadlines on the
// tick grid from QueryPerformanceCounter.
class Waiter final : private WaitWorld {
 public:
  Waiter();
  ~Waiter() override;
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // The keyboard whose key-downs end a wait; null for none.
  void set_keyboard(Keyboard* keyboard) { keyboard_ = keyboard; }
  bool has_keyboard() const { return keyboard_ != nullptr; }

  // Waits `ticks` clock ticks (none: no time limit) or until a key-down.
  // Without a keyboard an untimed wait returns at once: nothing could end it.
  void wait(std::optional<std::uint32_t> ticks);

 private:
  // WaitWorld. A console knows no signals, stops or background.
  std::int64_t now_ns() override;
  Wake sleep(std::optional<std::int64_t> until_ns,
             bool keyboard_quiet) override;
  // The input's handle stays signalled while records are pending.
  bool level_triggered() const override { return true; }
  void end_sleeps() override;
  void fall_back() override { use_timer_ = false; }
  void lose_keyboard() override { keyboard_ = nullptr; }
  bool suspended() override { return false; }
  bool take_continued() override { return false; }
  bool take_over_in_foreground() override { return false; }

  HANDLE timer_ = nullptr;
  bool use_timer_ = false;
  bool timer_set_ = false;
  Keyboard* keyboard_ = nullptr;
};

// QueryPerformanceCounter in nanoseconds.
std::int64_t performance_now_ns();

}  // namespace console
