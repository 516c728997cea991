#include "run_pause_windows.h"

#include <gtest/gtest.h>

#include <cstring>

namespace testing_support {

namespace {

HANDLE open_inheritable(const char* name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

double seconds_since(LARGE_INTEGER start) {
  LARGE_INTEGER now{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

// The test's own environment with `extra` added, as CreateProcess takes it.
std::string environment_block(const std::vector<std::string>& extra) {
  std::string block;
  char* own = GetEnvironmentStringsA();
  for (const char* entry = own; *entry != '\0';
       entry += std::strlen(entry) + 1) {
    block += entry;
    block += '\0';
  }
  FreeEnvironmentStringsA(own);
  for (const std::string& entry : extra) {
    block += entry;
    block += '\0';
  }
  block += '\0';
  return block;
}

}  // namespace

std::string console_cells(HANDLE output, COORD at, int width) {
  std::string text(static_cast<std::size_t>(width), ' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterA(output, text.data(), static_cast<DWORD>(width),
                              at, &read);
  text.resize(read);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool row_shows(const std::function<std::string()>& row_text, int number,
               const std::string& text) {
  constexpr DWORD kPollMs = 10;
  for (DWORD waited = 0; waited < 10'000; waited += kPollMs) {
    if (row_text() == text) return true;
    Sleep(kPollMs);
  }
  ADD_FAILURE() << "row " << number << " shows \"" << row_text() << "\", not \""
                << text << "\"";
  return false;
}

std::string windows_path(std::string path) {
  if (path.empty() || path[0] != '/') return path;
  for (char& ch : path) {
    if (ch == '/') ch = '\\';
  }
  return "Z:" + path;
}

PauseProcess::PauseProcess(const WindowsRunOptions& options) {
  HANDLE input = options.input;
  if (input == nullptr) {
    const char* name = !options.input_path.empty() ? options.input_path.c_str()
                       : options.on_console        ? "CONIN$"
                                                   : "NUL";
    input = open_inheritable(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  }
  HANDLE output = nullptr;
  if (options.on_console && !options.output_to_file) {
    output = open_inheritable("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              OPEN_EXISTING);
  } else {
    output_path_ = temp_path("out");
    output =
        open_inheritable(output_path_.c_str(), GENERIC_WRITE, CREATE_ALWAYS);
  }
  if (input != options.input) handles_.push_back(input);
  handles_.push_back(output);

  std::string command_line = "pause.exe";
  for (const std::string& argument : options.arguments)
    command_line += " " + argument;
  std::string environment = environment_block(options.environment);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  // Off the console, the child has none at all: no keyboard, as under cron.
  const DWORD flags = options.on_console && !options.detached ? 0
                      : options.hidden_console                ? CREATE_NO_WINDOW
                                               : DETACHED_PROCESS;
  QueryPerformanceCounter(&started_);
  const std::string program = windows_path(PAUSE_BINARY);
  if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr,
                      TRUE, flags, environment.data(), nullptr, &startup,
                      &process_)) {
    ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
  }
}

PauseProcess::~PauseProcess() {
  if (process_.hProcess != nullptr) {
    if (running()) TerminateProcess(process_.hProcess, 99);
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  for (HANDLE handle : handles_) CloseHandle(handle);
  if (!output_path_.empty()) DeleteFileA(output_path_.c_str());
}

bool PauseProcess::running() const {
  return process_.hProcess != nullptr &&
         WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

std::string PauseProcess::output_so_far() const {
  return output_path_.empty() ? std::string() : read_file(output_path_);
}

WindowsRun PauseProcess::finish() {
  WindowsRun run;
  if (process_.hProcess == nullptr) return run;
  if (WaitForSingleObject(process_.hProcess, 30'000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "pause did not end";
    TerminateProcess(process_.hProcess, 99);
    WaitForSingleObject(process_.hProcess, INFINITE);
  }
  run.seconds = seconds_since(started_);
  GetExitCodeProcess(process_.hProcess, &run.status);
  for (HANDLE handle : handles_) CloseHandle(handle);
  handles_.clear();
  if (!output_path_.empty()) run.output = read_file(output_path_);
  return run;
}

WindowsRun run_pause(const WindowsRunOptions& options) {
  return PauseProcess(options).finish();
}

}  // namespace testing_support
