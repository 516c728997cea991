// pause.exe with its output redirected to a file and without a console: the
// exact byte streams, the exit code, the length of the waits, and the keys
// taken from redirected input.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "../program_texts.h"
#include "run_pause_windows.h"

namespace {

using testing_support::countdown_text;
using testing_support::kBlanks;
using testing_support::kPromptText;
using testing_support::report_line;
using testing_support::run_pause;
using testing_support::temp_path;
using testing_support::WindowsRun;

// A wait that does not return at once lasts until the harness gives up
// (30 s); on a fresh prefix of a loaded machine wine took 3.6 s to start
// and end a program.
constexpr double kAtOnceSeconds = 8.0;

TEST(WindowsStreamTest, CountdownStreams) {
  struct Case {
    std::string argument;
    std::string bytes;
    // n + 1 waits of 18 ticks; above, generously: on a fresh prefix of a
    // loaded machine wine took 3.6 s to start and end a program.
    double min_seconds, max_seconds;
  };
  const Case cases[] = {
      {"1", "\r\n" + countdown_text(1) + countdown_text(0) + kBlanks + "\r\n",
       1.85, 8.0},
      {"2",
       "\r\n" + countdown_text(2) + countdown_text(1) + countdown_text(0) +
           "\r\n" + kBlanks + "\r\n",
       2.85, 9.0},
  };
  for (const Case& c : cases) {
    const WindowsRun run = run_pause({.arguments = {c.argument}});
    EXPECT_EQ(run.output, c.bytes) << c.argument;
    EXPECT_EQ(run.status, 0u) << c.argument;
    EXPECT_GE(run.seconds, c.min_seconds) << c.argument;
    EXPECT_LE(run.seconds, c.max_seconds) << c.argument;
  }
}

TEST(WindowsStreamTest, PromptWithoutAConsoleEndsAtOnce) {
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{}, {"0"}}) {
    const WindowsRun run = run_pause({.arguments = arguments});
    EXPECT_EQ(run.output, "\r\n" + kPromptText + kBlanks + "\r\n");
    EXPECT_EQ(run.status, 0u);
    EXPECT_LT(run.seconds, kAtOnceSeconds);
  }
}

TEST(WindowsStreamTest, AConsoleWithoutAWindowHasNoKeyboard) {
  // Nobody can answer a console that nobody sees: the prompt ends at once,
  // and a timed wait still takes its length.
  const WindowsRun prompt = run_pause({.hidden_console = true});
  EXPECT_EQ(prompt.output, "\r\n" + kPromptText + kBlanks + "\r\n");
  EXPECT_EQ(prompt.status, 0u);
  EXPECT_LT(prompt.seconds, kAtOnceSeconds);
  const WindowsRun countdown =
      run_pause({.arguments = {"1"}, .hidden_console = true});
  EXPECT_EQ(countdown.output,
            "\r\n" + countdown_text(1) + countdown_text(0) + kBlanks + "\r\n");
  EXPECT_GE(countdown.seconds, 1.85);
}

TEST(WindowsStreamTest, FailureReportsExitWithStatusOne) {
  struct Case {
    std::string argument, message;
  };
  const Case cases[] = {{"32768", "Overflow"}, {"1.5%", "Type mismatch"}};
  for (const Case& c : cases) {
    const WindowsRun run = run_pause({.arguments = {c.argument}});
    EXPECT_EQ(run.output, "\r\n\r\n" + report_line(c.message) + "\r\n")
        << c.argument;
    EXPECT_EQ(run.status, 1u) << c.argument;
  }
}

TEST(WindowsStreamTest, No87IsEchoedFirst) {
  const WindowsRun run =
      run_pause({.arguments = {"-1"}, .environment = {"NO87=  off"}});
  EXPECT_EQ(run.output, "off\r\n\r\n" + kBlanks + "\r\n");
  EXPECT_EQ(run.status, 0u);
}

TEST(WindowsStreamTest, InputFromAFileEndsAtItsEnd) {
  // Ten bytes: the eleventh take ends the program as at its normal end.
  const std::string input = temp_path("in");
  testing_support::write_file(input, "0123456789");
  const WindowsRun run = run_pause({.arguments = {"-1"}, .input_path = input});
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.output, "\r\n" + kBlanks + "\r\n");
  DeleteFileA(input.c_str());
}

TEST(WindowsStreamTest, KeysFromAPipeAreTakenByteByByte) {
  // 127 takes of one byte each, from a pipe that stays open: the rest is
  // left for the next reader.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 4096));
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  const std::string bytes(200, 'k');
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(write_end, bytes.data(), 200, &written, nullptr));
  const WindowsRun run = run_pause({.arguments = {"-1"}, .input = read_end});
  EXPECT_EQ(run.status, 0u);
  EXPECT_EQ(run.output, "\r\n" + kBlanks + "\r\n");
  DWORD left = 0;
  PeekNamedPipe(read_end, nullptr, 0, nullptr, &left, nullptr);
  EXPECT_EQ(left, 200u - 127u);
  CloseHandle(write_end);
  CloseHandle(read_end);
}

TEST(WindowsStreamTest, ASilentPipeGivesNoKey) {
  // The writer holds the pipe open and writes nothing: the keys are taken
  // without waiting for it, and the program ends at once. Once the writer
  // has closed it, the input has ended.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 4096));
  SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  const WindowsRun silent = run_pause({.arguments = {"-1"}, .input = read_end});
  EXPECT_EQ(silent.status, 0u);
  EXPECT_EQ(silent.output, "\r\n" + kBlanks + "\r\n");
  EXPECT_LT(silent.seconds, kAtOnceSeconds);
  CloseHandle(write_end);
  const WindowsRun closed = run_pause({.arguments = {"-1"}, .input = read_end});
  EXPECT_EQ(closed.status, 0u);
  EXPECT_EQ(closed.output, "\r\n" + kBlanks + "\r\n");
  CloseHandle(read_end);
}

TEST(WindowsStreamTest, TheProgramCarriesItsVersionAndManifest) {
  const std::string program = testing_support::windows_path(PAUSE_BINARY);
  DWORD ignored = 0;
  std::string info(GetFileVersionInfoSizeA(program.c_str(), &ignored), '\0');
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoA(
      program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  char* name = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(),
                             "\\StringFileInfo\\040904B0\\OriginalFilename",
                             reinterpret_cast<void**>(&name), &length));
  EXPECT_STREQ(name, "pause.exe");
  char* description = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(),
                             "\\StringFileInfo\\040904B0\\FileDescription",
                             reinterpret_cast<void**>(&description), &length));
  const HMODULE module =
      LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC manifest =
      FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
  ASSERT_NE(manifest, nullptr);
  const std::string text(
      static_cast<const char*>(LockResource(LoadResource(module, manifest))),
      SizeofResource(module, manifest));
  EXPECT_NE(text.find("asInvoker"), std::string::npos);
  // Explorer's properties and the manifest describe it alike.
  EXPECT_NE(
      text.find("<description>" + std::string(description) + "</description>"),
      std::string::npos)
      << description;
  FreeLibrary(module);
}

TEST(WindowsStreamTest, RedirectedInputDoesNotShortenTheWaits) {
  const std::string input = temp_path("in");
  testing_support::write_file(input, "keys");
  const WindowsRun run = run_pause({.arguments = {"1"}, .input_path = input});
  EXPECT_EQ(run.output,
            "\r\n" + countdown_text(1) + countdown_text(0) + kBlanks + "\r\n");
  EXPECT_GE(run.seconds, 1.85);
  DeleteFileA(input.c_str());
}

}  // namespace
