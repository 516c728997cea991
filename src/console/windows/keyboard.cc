#include "console/windows/keyboard.h"

#include <timeapi.h>

#include <algorithm>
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
  if (drop_at_end_) {
    discard_pending();
    return;
  }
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

bool Keyboard::read_ahead(DWORD limit) {
  for (DWORD count = std::min(pending_records(), limit); count > 0;
       count = std::min(pending_records(), limit)) {
    std::vector<INPUT_RECORD> records(count);
    DWORD read = 0;
    if (!ReadConsoleInputW(input_, records.data(), count, &read) || read == 0)
      return false;
    look_ahead_.insert(look_ahead_.end(), records.begin(),
                       records.begin() + read);
    limit -= read;
  }
  return true;
}

void Keyboard::arm() {
  armed_pending_ = pending_records();
  looked_at_ = 0;
}

bool Keyboard::new_input() {
  const DWORD count = pending_records();
  looked_at_ = count;
  if (count <= armed_pending_) return false;
  std::vector<INPUT_RECORD> records(count);
  DWORD peeked = 0;
  if (!PeekConsoleInputW(input_, records.data(), count, &peeked)) return false;
  looked_at_ = peeked;
  for (DWORD i = armed_pending_; i < peeked; ++i) {
    if (is_key_down(records[i])) return true;
  }
  return false;
}

bool Keyboard::set_aside() {
  // Only releases, focus or mouse records, or keys from before the wait:
  // records that came after the look are left for the next one.
  const bool moved = read_ahead(looked_at_);
  armed_pending_ = 0;
  looked_at_ = 0;
  return moved;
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
  use_timer_ = timer_ != nullptr;
}

Waiter::~Waiter() {
  if (timer_ != nullptr) CloseHandle(timer_);
}

void Waiter::wait(std::optional<std::uint32_t> ticks) {
  run_wait(ticks, *this, keyboard_);
}

std::int64_t Waiter::now_ns() { return performance_now_ns(); }

Wake Waiter::sleep(std::optional<std::int64_t> until_ns, bool keyboard_quiet) {
  HANDLE handles[2];
  DWORD count = 0;
  if (keyboard_ != nullptr && !keyboard_quiet)
    handles[count++] = keyboard_->handle();
  DWORD timeout_ms = INFINITE;
  if (until_ns) {
    const std::int64_t remaining = *until_ns - performance_now_ns();
    if (remaining <= 0) return {Wake::kDeadline};
    if (use_timer_) {
      // Relative, in 100 ns units rounded up: the timer's own clock is not
      // the performance counter, so run_wait checks its expiry against the
      // grid.
      LARGE_INTEGER due{};
      due.QuadPart = -((remaining + 99) / 100);
      if (!SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE))
        return {Wake::kFailed};
      timer_set_ = true;
      handles[count++] = timer_;
    } else {
      timeout_ms = static_cast<DWORD>(remaining / 1'000'000 + 1);
    }
  }
  if (count == 0) {
    ::Sleep(timeout_ms == INFINITE ? 1 : timeout_ms);
    return {Wake::kDeadline};
  }
  const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
  if (woke == WAIT_FAILED) {
    // The console is gone, or the timer cannot be waited for.
    if (keyboard_ != nullptr && !keyboard_quiet) return {Wake::kKeyboardGone};
    return {Wake::kFailed};
  }
  if (woke == WAIT_OBJECT_0 && keyboard_ != nullptr && !keyboard_quiet)
    return {Wake::kKeyboard};
  return {Wake::kDeadline};
}

void Waiter::end_sleeps() {
  if (timer_set_) CancelWaitableTimer(timer_);
  timer_set_ = false;
}

}  // namespace console
