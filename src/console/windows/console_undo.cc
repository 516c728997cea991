/*
 * Keeps the console settings found before each change in a fixed table guarded by one mutex. The
 * record functions each append an entry through record(), and give_back_everything() closes the
 * table and restores from it. An entry that comes after that, or once the table is full, is
 * dropped.
 */
#include "console/windows/console_undo.h"

#include <timeapi.h>

#include <mutex>

namespace console {

namespace {

// `cursor` counts for kCursor alone; the other kinds use `value`.
struct Undo {
  enum class Kind { kMode, kCursor, kAttribute, kTimerPeriod };
  Kind kind;
  HANDLE handle;
  DWORD value;
  CONSOLE_CURSOR_INFO cursor;
};

// Far more than the run ever records.
constexpr int kMaxUndos = 16;

std::mutex g_mutex;
Undo g_undos[kMaxUndos];
int g_count = 0;
bool g_given_back = false;

void record(const Undo& undo) {
  std::lock_guard lock(g_mutex);
  if (g_given_back || g_count == kMaxUndos) return;
  g_undos[g_count++] = undo;
}

}  // namespace

void record_mode(HANDLE console, DWORD found) {
  record({.kind = Undo::Kind::kMode,
          .handle = console,
          .value = found,
          .cursor = {}});
}

void record_cursor(HANDLE output, const CONSOLE_CURSOR_INFO& found) {
  record({.kind = Undo::Kind::kCursor,
          .handle = output,
          .value = 0,
          .cursor = found});
}

void record_attribute(HANDLE output, WORD found) {
  record({.kind = Undo::Kind::kAttribute,
          .handle = output,
          .value = found,
          .cursor = {}});
}

// timeEndPeriod must get the same period as timeBeginPeriod, hence the 1.
void record_timer_period() {
  record({.kind = Undo::Kind::kTimerPeriod,
          .handle = nullptr,
          .value = 1,
          .cursor = {}});
}

void give_back_everything() {
  std::lock_guard lock(g_mutex);
  // A second thread blocks on the lock until the first has finished restoring, then leaves here.
  if (g_given_back) return;
  g_given_back = true;
  // With modes 7 and then 3 recorded for one handle, 3 is set first and 7 last, so the earliest
  // state wins.
  for (int i = g_count - 1; i >= 0; --i) {
    const Undo& undo = g_undos[i];
    switch (undo.kind) {
      case Undo::Kind::kMode:
        SetConsoleMode(undo.handle, undo.value);
        break;
      case Undo::Kind::kCursor:
        SetConsoleCursorInfo(undo.handle, &undo.cursor);
        break;
      case Undo::Kind::kAttribute:
        SetConsoleTextAttribute(undo.handle, static_cast<WORD>(undo.value));
        break;
      case Undo::Kind::kTimerPeriod:
        timeEndPeriod(undo.value);
        break;
    }
  }
}

}  // namespace console
