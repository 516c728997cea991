// A shell's part in a pseudo console, for the pseudo-console tests: puts
// the console's input and output (CONIN$, CONOUT$) on the standard handles,
// as every shell does before it starts a program, runs the command line it
// is given, then reads the console as the next program would and writes
// what it found to a file: the exit status, the records left pending, the
// cursor, and the window's rows.
// Usage: pseudo_console_shell.exe report-file [--escapes] program [args...]
// With --escapes the console's output processes escape sequences, as
// PowerShell leaves it: the report says "escapes" at once, or "no escapes"
// where the console cannot, and then nothing runs.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

HANDLE open_console(const char* name) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     OPEN_EXISTING, 0, nullptr);
}

std::string quoted(const char* argument) {
  return std::string("\"") + argument + "\"";
}

void write_report(const char* path, const std::string& report) {
  if (FILE* file = std::fopen(path, "wb")) {
    std::fwrite(report.data(), 1, report.size(), file);
    std::fclose(file);
  }
}

// Turns escape-sequence processing on and sees whether the console follows
// a cursor move written to it; the row is blank again afterwards.
bool takes_escapes(HANDLE output) {
  DWORD mode = 0;
  if (!GetConsoleMode(output, &mode) ||
      !SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    return false;
  }
  CONSOLE_SCREEN_BUFFER_INFO before{};
  CONSOLE_SCREEN_BUFFER_INFO after{};
  GetConsoleScreenBufferInfo(output, &before);
  DWORD written = 0;
  WriteConsoleA(output, "\x1b[2C", 4, &written, nullptr);
  GetConsoleScreenBufferInfo(output, &after);
  const bool moved = after.dwCursorPosition.X == before.dwCursorPosition.X + 2;
  DWORD filled = 0;
  FillConsoleOutputCharacterA(output, ' ', 80, {0, before.dwCursorPosition.Y},
                              &filled);
  SetConsoleCursorPosition(output, before.dwCursorPosition);
  return moved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const HANDLE input = open_console("CONIN$");
  const HANDLE output = open_console("CONOUT$");
  SetStdHandle(STD_INPUT_HANDLE, input);
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  SetStdHandle(STD_ERROR_HANDLE, output);

  int program = 2;
  if (std::string(argv[2]) == "--escapes") {
    ++program;
    if (!takes_escapes(output)) {
      write_report(argv[1], "no escapes\n");
      return 0;
    }
    write_report(argv[1], "escapes\n");  // until the report proper
  }
  if (program >= argc) return 2;
  std::string command_line = quoted(argv[program]);
  for (int i = program + 1; i < argc; ++i)
    command_line += std::string(" ") + argv[i];
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  DWORD status = 99;
  if (CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                     nullptr, nullptr, &startup, &process)) {
    WaitForSingleObject(process.hProcess, 30'000);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }

  std::string report = "status " + std::to_string(status) + "\n";
  DWORD count = 0;
  GetNumberOfConsoleInputEvents(input, &count);
  std::vector<INPUT_RECORD> records(count + 1);
  DWORD peeked = 0;
  if (count > 0) PeekConsoleInputW(input, records.data(), count, &peeked);
  for (DWORD i = 0; i < peeked; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    report += std::string(key.bKeyDown ? "down " : "up ") +
              std::to_string(key.wVirtualKeyCode) + "\n";
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  GetConsoleScreenBufferInfo(output, &info);
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(output, &cursor);
  report += "cursor " +
            std::to_string(info.dwCursorPosition.Y - info.srWindow.Top + 1) +
            " " +
            std::to_string(info.dwCursorPosition.X - info.srWindow.Left + 1) +
            (cursor.bVisible ? " shown\n" : " hidden\n");
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  for (SHORT row = info.srWindow.Top; row <= info.srWindow.Bottom; ++row) {
    std::string text(static_cast<std::size_t>(width), ' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterA(output, text.data(), static_cast<DWORD>(width),
                                {info.srWindow.Left, row}, &read);
    text.resize(read);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    report += "row " + std::to_string(row - info.srWindow.Top + 1) + " " +
              text + "\n";
  }
  write_report(argv[1], report);
  return 0;
}
