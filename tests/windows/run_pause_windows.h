// Runs the built pause.exe as a batch file would, from a test program on
// Windows (or under wine), with a deadline: a hang fails the test.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "../test_files.h"

namespace testing_support {

struct WindowsRun {
  std::string output;  // what went to standard output, when redirected
  DWORD status = 0;    // exit code
  double seconds = 0;
};

struct WindowsRunOptions {
  std::vector<std::string> arguments = {};
  // In the test's console, standard input and output the console (CONIN$,
  // CONOUT$) unless redirected below; otherwise without any console, the
  // null device and a fresh file read back.
  bool on_console = false;
  bool output_to_file = false;  // on the console: output to a file all the same
  HANDLE input = nullptr;       // instead: this handle (inheritable)
  std::string input_path = {};  // instead: this file
  std::vector<std::string> environment = {};  // added to the test's own
  // Off the console: a console of its own that has no window
  // (CREATE_NO_WINDOW), as launchers and CI runners start programs.
  bool hidden_console = false;
  // On the console: started without one all the same (DETACHED_PROCESS),
  // its standard handles still the ones given above.
  bool detached = false;
};

// A running pause.exe.
class PauseProcess {
 public:
  explicit PauseProcess(const WindowsRunOptions& options);
  ~PauseProcess();
  PauseProcess(const PauseProcess&) = delete;
  PauseProcess& operator=(const PauseProcess&) = delete;

  bool running() const;
  // What it has written so far, when its output goes to a file.
  std::string output_so_far() const;
  // Waits up to 30 s for the end (a test failure if it does not come) and
  // collects what it left.
  WindowsRun finish();

 private:
  PROCESS_INFORMATION process_{};
  LARGE_INTEGER started_{};
  std::string output_path_;
  std::vector<HANDLE> handles_;  // the child's standard handles, ours to close
};

WindowsRun run_pause(const WindowsRunOptions& options);

// The text of `width` cells of the console's buffer from `at`, without its
// trailing blanks.
std::string console_cells(HANDLE output, COORD at, int width);

// Waits up to 10 s for `row_text` (the text of row `number`) to be `text`;
// a test failure if it is not.
bool row_shows(const std::function<std::string()>& row_text, int number,
               const std::string& text);

// A path as the build names it, which under wine is a Unix path, as this
// program reaches it: through drive Z:.
std::string windows_path(std::string path);

}  // namespace testing_support
