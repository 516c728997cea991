// pause.exe in a pseudo console, as Windows Terminal and VS Code run it:
// the console is a headless host fed with input text and giving out the
// screen as a stream of escape sequences. The test is the terminal: it
// types into the host's input pipe and reads its output; a shell's part
// (pseudo_console_shell.exe) starts pause.exe on the console's handles and
// afterwards reads what the next program would find.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../program_texts.h"
#include "../test_files.h"
#include "run_pause_windows.h"

namespace {

using testing_support::countdown_text;
using testing_support::kPromptText;
using testing_support::windows_path;

constexpr DWORD kPollMs = 10;

class PseudoConsole {
 public:
  // `escapes`: the console's output processes escape sequences.
  PseudoConsole(bool escapes, const std::string& arguments)
      : report_path_(testing_support::temp_path("report")) {
    // A parameterised test's name holds a slash.
    std::replace(report_path_.begin() + ::testing::TempDir().size(),
                 report_path_.end(), '/', '_');
    HANDLE input_read = nullptr;
    HANDLE output_write = nullptr;
    if (!CreatePipe(&input_read, &input_, nullptr, 0) ||
        !CreatePipe(&output_, &output_write, nullptr, 0)) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    const HRESULT made =
        CreatePseudoConsole({80, 25}, input_read, output_write, 0, &console_);
    CloseHandle(input_read);
    CloseHandle(output_write);
    if (FAILED(made)) {
      ADD_FAILURE() << "CreatePseudoConsole: " << std::hex << made;
      console_ = nullptr;
      return;
    }
    reader_ = std::thread([this] { read_output(); });

    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes_.resize(size);
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
    InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size);
    UpdateProcThreadAttribute(startup.lpAttributeList, 0,
                              PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console_,
                              sizeof console_, nullptr, nullptr);
    std::string command_line = "pseudo_console_shell.exe \"" +
                               windows_path(report_path_) + "\" " +
                               (escapes ? "--escapes " : "") + "\"" +
                               windows_path(PAUSE_BINARY) + "\" " + arguments;
    const std::string shell = windows_path(SHELL_BINARY);
    if (!CreateProcessA(shell.c_str(), command_line.data(), nullptr, nullptr,
                        FALSE, EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &shell_)) {
      ADD_FAILURE() << "cannot start " << shell << ": " << GetLastError();
    }
    DeleteProcThreadAttributeList(startup.lpAttributeList);
  }

  ~PseudoConsole() {
    if (shell_.hProcess != nullptr) {
      if (WaitForSingleObject(shell_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(shell_.hProcess, 99);
      CloseHandle(shell_.hProcess);
      CloseHandle(shell_.hThread);
    }
    close();
    DeleteFileA(report_path_.c_str());
  }

  // Types `text` as a terminal sends it.
  void type(const std::string& text) {
    DWORD written = 0;
    WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
  }
  // The host's output so far.
  std::string stream() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stream_;
  }
  // Waits up to 10 s for `text` in the output after `from`; its end there.
  std::size_t shows(const std::string& text, std::size_t from = 0) {
    for (DWORD waited = 0; waited < 10'000; waited += kPollMs) {
      const std::size_t at = stream().find(text, from);
      if (at != std::string::npos) return at + text.size();
      Sleep(kPollMs);
    }
    ADD_FAILURE() << "\"" << text << "\" not shown; the stream:\n"
                  << printable(stream());
    return std::string::npos;
  }
  // With escapes asked for: whether the console takes them, as the shell
  // found before it started pause.exe.
  bool takes_escapes() {
    for (DWORD waited = 0; waited < 10'000; waited += kPollMs) {
      const std::string probe = testing_support::read_file(report_path_);
      if (probe == "escapes\n") return true;
      if (probe == "no escapes\n") return false;
      Sleep(kPollMs);
    }
    ADD_FAILURE() << "the shell did not look at the console";
    return false;
  }
  // Waits for the shell's end and returns its report.
  std::string finish() {
    if (shell_.hProcess == nullptr) return {};
    if (WaitForSingleObject(shell_.hProcess, 30'000) != WAIT_OBJECT_0)
      ADD_FAILURE() << "the shell did not end";
    close();
    return testing_support::read_file(report_path_);
  }

  static std::string printable(const std::string& bytes) {
    std::string text;
    for (const char ch : bytes) {
      if (ch == '\x1b') {
        text += "\\e";
      } else if (ch == '\r') {
        text += "\\r";
      } else if (ch == '\n') {
        text += "\\n\n";
      } else {
        text += ch;
      }
    }
    return text;
  }

 private:
  void read_output() {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output_, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      stream_.append(buffer, got);
    }
  }
  // The host ends once its output has been read; the reader then sees the
  // pipe's end.
  void close() {
    if (console_ != nullptr) ClosePseudoConsole(console_);
    console_ = nullptr;
    if (reader_.joinable()) reader_.join();
    if (input_ != nullptr) CloseHandle(input_);
    if (output_ != nullptr) CloseHandle(output_);
    input_ = output_ = nullptr;
  }

  std::string report_path_;
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  HPCON console_ = nullptr;
  std::vector<char> attributes_;
  PROCESS_INFORMATION shell_{};
  std::thread reader_;
  std::mutex mutex_;
  std::string stream_;
};

double seconds_between(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER now() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return counter;
}

// What the run left that a terminal would hold against it: a request to
// the terminal (whose answer would come back as typed keys), or the cursor
// hidden at the end.
void expect_clean_stream(const std::string& stream) {
  for (const char* request : {"\x1b[6n", "\x1b[c", "\x1b[>c", "\x1b[18t"})
    EXPECT_EQ(stream.find(request), std::string::npos)
        << PseudoConsole::printable(request);
  const std::size_t hidden = stream.rfind("\x1b[?25l");
  const std::size_t shown = stream.rfind("\x1b[?25h");
  EXPECT_NE(shown, std::string::npos) << "the cursor is never shown";
  if (hidden != std::string::npos && shown != std::string::npos) {
    EXPECT_GT(shown, hidden) << "the cursor is left hidden";
  }
}

// Whether escape-sequence processing is on in the console (as PowerShell
// leaves it, and the escape-sequence path draws) or off (as cmd leaves it).
class PseudoConsoleTest : public ::testing::TestWithParam<bool> {
 protected:
};

TEST_P(PseudoConsoleTest, TheCountdownInPlaceAndAKeyCuttingOneSecond) {
  PseudoConsole console(GetParam(), "2");
  // wine's console keeps escape sequences as text with processing on.
  if (GetParam() && !console.takes_escapes())
    GTEST_SKIP() << "this console does not process escape sequences";
  const std::size_t two = console.shows(countdown_text(2));
  Sleep(200);
  const LARGE_INTEGER typed = now();
  console.type("a");
  const std::size_t one = console.shows(countdown_text(1), two);
  const LARGE_INTEGER one_shown = now();
  const std::size_t zero = console.shows(countdown_text(0), one);
  const LARGE_INTEGER zero_shown = now();
  // The key ends the second in progress at once; the next runs in full.
  EXPECT_LT(seconds_between(typed, one_shown), 0.5);
  EXPECT_GE(seconds_between(one_shown, zero_shown), 0.7);
  EXPECT_LT(seconds_between(one_shown, zero_shown), 1.6);
  const std::string report = console.finish();
  const std::string stream = console.stream();
  // In place: no line end from the first text to the last.
  if (zero != std::string::npos) {
    const std::size_t first = two - countdown_text(2).size();
    EXPECT_EQ(stream.substr(first, zero - first).find('\n'), std::string::npos)
        << PseudoConsole::printable(stream);
  }
  expect_clean_stream(stream);
  // The blank line, the countdown's row blanked, the cursor below it and
  // shown; the key dropped with the rest after the countdown.
  EXPECT_EQ(report.substr(0, report.find("row 4")),
            "status 0\ncursor 3 1 shown\nrow 1 \nrow 2 \nrow 3 \n");
}

TEST_P(PseudoConsoleTest, ThePromptsKeyStaysForTheNextReader) {
  PseudoConsole console(GetParam(), "");
  // wine's console keeps escape sequences as text with processing on.
  if (GetParam() && !console.takes_escapes())
    GTEST_SKIP() << "this console does not process escape sequences";
  console.shows(kPromptText);
  Sleep(200);
  console.type("x");
  const std::string report = console.finish();
  expect_clean_stream(console.stream());
  // The x, down and up, for the next program in the same console.
  EXPECT_EQ(report.substr(0, report.find("row 4")),
            "status 0\ndown 88\nup 88\ncursor 3 1 shown\nrow 1 \nrow 2 "
            "\nrow 3 \n");
}

INSTANTIATE_TEST_SUITE_P(Escapes, PseudoConsoleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "on" : "off";
                         });

}  // namespace
