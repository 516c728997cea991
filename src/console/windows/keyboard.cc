#include "console/windows/keyboard.h"

#include <timeapi.h>

#include <vector>

#include "console/ticks.h"
#include "console/windows/console_undo.h"

namespace console {

namespace {

// Not in every SDK's headers; Windows 10 1803 and later know it.
constexpr DWORD kHighResolutionTimer =
    0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

bool is_key_down(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown;
}

}  // namespace

KeyRecord key_record(const KEY_EVENT_RECORD& event, UINT code_page) {
  KeyRecord record{.key_down = event.bKeyDown != FALSE,
                   .virtual_key = event.wVirtualKeyCode,
                   .scan_code = event.wVirtualScanCode,
                   .character = {},
                   .control_state = event.dwControlKeyState};
  const wchar_t wide = event.uChar.UnicodeChar;
  if (wide != 0) {
    char bytes[8];
    BOOL lossy = FALSE;
    // UTF-8 and UTF-7 take no default-character argument.
    const bool plain_code_page = code_page != CP_UTF8 && code_page != CP_UTF7;
    const int length =
        WideCharToMultiByte(code_page, 0, &wide, 1, bytes, sizeof bytes,
                            nullptr, plain_code_page ? &lossy : nullptr);
    // A character the code page lacks is a key without one.
    if (length > 0 && !lossy)
      record.character.assign(bytes, static_cast<std::size_t>(length));
  }
  return record;
}

std::unique_ptr<Keyboard> Keyboard::open(bool input_is_console) {
  // A console without a window (CREATE_NO_WINDOW, a service's) is seen by
  // nobody, so nobody can answer it.
  if (GetConsoleWindow() == nullptr) return nullptr;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!input_is_console) {
    input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return nullptr;
  }
  // Input that cannot be read is no keyboard either.
  DWORD mode = 0;
  DWORD pending = 0;
  if (!GetConsoleMode(input, &mode) ||
      !GetNumberOfConsoleInputEvents(input, &pending)) {
    if (!input_is_console) CloseHandle(input);
    return nullptr;
  }
  return std::unique_ptr<Keyboard>(new Keyboard(input, !input_is_console));
}

Keyboard::Keyboard(HANDLE input, bool owned) : input_(input), owned_(owned) {}

Keyboard::~Keyboard() {
  give_back();
  if (owned_) CloseHandle(input_);
}

void Keyboard::take_over() {
  DWORD found = 0;
  if (!GetConsoleMode(input_, &found)) return;
  record_mode(input_, found);
  // Processed input off makes Ctrl-C a key record instead of a signal;
  // virtual-terminal input off makes arrows, function keys and a modifier
  // alone key records of their own instead of escape sequences or nothing.
  const DWORD run =
      found &
      ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                          ENABLE_ECHO_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT);
  SetConsoleMode(input_, run);
}

void Keyboard::give_back() {
  if (given_back_) return;
  given_back_ = true;
  if (look_ahead_.empty()) return;
  // WriteConsoleInputW appends, so what arrived after the read-ahead goes
  // behind it again.
  read_ahead();
  const std::vector<INPUT_RECORD> records(look_ahead_.begin(),
                                          look_ahead_.end());
  look_ahead_.clear();
  DWORD written = 0;
  WriteConsoleInputW(input_, records.data(), static_cast<DWORD>(records.size()),
                     &written);
}

DWORD Keyboard::pending_records() const {
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(input_, &count)) return 0;
  return count;
}

void Keyboard::read_ahead() {
  for (DWORD count = pending_records(); count > 0; count = pending_records()) {
    std::vector<INPUT_RECORD> records(count);
    DWORD read = 0;
    if (!ReadConsoleInputW(input_, records.data(), count, &read) || read == 0)
      return;
    look_ahead_.insert(look_ahead_.end(), records.begin(),
                       records.begin() + read);
  }
}

void Keyboard::arm() { armed_pending_ = pending_records(); }

bool Keyboard::new_key_down() {
  const DWORD count = pending_records();
  if (count > armed_pending_) {
    std::vector<INPUT_RECORD> records(count);
    DWORD peeked = 0;
    if (PeekConsoleInputW(input_, records.data(), count, &peeked)) {
      for (DWORD i = armed_pending_; i < peeked; ++i) {
        if (is_key_down(records[i])) return true;
      }
    }
  }
  // Only releases, focus or mouse records, or keys from before the wait:
  // read them ahead, or the signalled handle would keep the wait spinning.
  read_ahead();
  armed_pending_ = 0;
  return false;
}

std::string Keyboard::take_key() {
  const UINT code_page = GetConsoleCP();
  for (;;) {
    INPUT_RECORD record{};
    if (!look_ahead_.empty()) {
      record = look_ahead_.front();
      look_ahead_.pop_front();
    } else {
      DWORD read = 0;
      if (pending_records() == 0 ||
          !ReadConsoleInputW(input_, &record, 1, &read) || read == 0) {
        return {};
      }
    }
    if (record.EventType != KEY_EVENT) continue;
    KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    if (event.bKeyDown && event.wRepeatCount > 1) {
      // A held key's repeats come as one record: one key each.
      INPUT_RECORD rest = record;
      --rest.Event.KeyEvent.wRepeatCount;
      look_ahead_.push_front(rest);
    }
    std::string text = key_text(key_record(event, code_page));
    if (!text.empty()) return text;
  }
}

void Keyboard::discard_pending() {
  look_ahead_.clear();
  FlushConsoleInputBuffer(input_);
}

std::int64_t performance_now_ns() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER counter{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const std::int64_t per_second = frequency.QuadPart;
  const std::int64_t count = counter.QuadPart;
  return count / per_second * 1'000'000'000 +
         count % per_second * 1'000'000'000 / per_second;
}

Waiter::Waiter() {
  timer_ = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer,
                                  TIMER_ALL_ACCESS);
  if (timer_ == nullptr) {
    // Older systems: an ordinary timer, with the system's timer resolution
    // raised to 1 ms for the run.
    timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (timeBeginPeriod(1) == TIMERR_NOERROR) record_timer_period();
  }
}

Waiter::~Waiter() {
  if (timer_ != nullptr) CloseHandle(timer_);
}

void Waiter::wait(std::optional<std::uint32_t> ticks) {
  if (!ticks && keyboard_ == nullptr) return;
  if (keyboard_ != nullptr) keyboard_->arm();
  std::optional<std::int64_t> deadline;
  if (ticks) deadline = wait_deadline_ns(performance_now_ns(), *ticks);

  for (;;) {
    HANDLE handles[2];
    DWORD count = 0;
    if (keyboard_ != nullptr) handles[count++] = keyboard_->handle();
    if (deadline) {
      const std::int64_t remaining = *deadline - performance_now_ns();
      if (remaining <= 0) return;
      // Relative, in 100 ns units rounded up: the timer's own clock is not
      // the performance counter, so its expiry is checked against the grid.
      LARGE_INTEGER due{};
      due.QuadPart = -((remaining + 99) / 100);
      if (timer_ == nullptr ||
          !SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        Sleep(static_cast<DWORD>(remaining / 1'000'000 + 1));
        continue;
      }
      handles[count++] = timer_;
    }
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (keyboard_ != nullptr && woke == WAIT_OBJECT_0) {
      if (keyboard_->new_key_down()) break;
      continue;
    }
    if (woke == WAIT_FAILED) {
      // The console is gone: from now on there is no keyboard.
      if (keyboard_ == nullptr) break;
      keyboard_ = nullptr;
      if (!deadline) break;
    }
  }
  if (deadline && timer_ != nullptr) CancelWaitableTimer(timer_);
}

}  // namespace console
