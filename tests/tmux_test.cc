// The built binary in tmux, a second real terminal emulator beside libvterm,
// with a real shell: what the screen shows, and what the shell gets back.
// Each test runs its own tmux server on a socket of its own, and ends only
// that server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_state.h"
#include "program_texts.h"
#include "row_names.h"

namespace {

using namespace std::chrono_literals;

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    std::size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
      output.append(buffer.data(), got);
    pclose(pipe);
  }
  return output;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char ch : text)
    out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return out + "'";
}

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A row's name holds a slash, which a socket's name cannot.
    socket_ =
        "pause-test-" + std::to_string(getpid()) + "-" +
        testing_support::test_name(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    run(tmux() + " -f /dev/null new-session -d -x 80 -y 25 -s t " +
        quoted(std::string("env PAUSE=") + PAUSE_BINARY +
               " PS1='$ ' bash --norc --noprofile"));
    ASSERT_TRUE(wait_for([&] { return rows()[0] == "$"; }, 5s)) << screen();
  }
  void TearDown() override { run(tmux() + " kill-server 2>/dev/null"); }

  std::string tmux() const { return "tmux -L " + quoted(socket_); }
  void type(const std::string& line) {
    run(tmux() + " send-keys -t t -l " + quoted(line));
  }
  void enter() { run(tmux() + " send-keys -t t Enter"); }

  std::vector<std::string> rows() { return rows_now(25); }
  // The window's rows, for a window of `height` rows.
  std::vector<std::string> rows_now(int height) {
    std::vector<std::string> lines;
    std::istringstream text(run(tmux() + " capture-pane -p -t t"));
    for (std::string line; std::getline(text, line);) {
      lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    }
    lines.resize(static_cast<std::size_t>(height));
    return lines;
  }
  std::string screen() {
    std::string all;
    int r = 1;
    for (const auto& line : rows())
      all += std::to_string(r++) + "|" + line + "\n";
    return all;
  }
  // Row and column from 1, and whether the cursor shows.
  std::string cursor() {
    return run(tmux() +
               " display -p -t t '#{cursor_y},#{cursor_x},#{cursor_flag}'");
  }

  template <typename Done>
  bool wait_for(Done done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  // Until the program in the pane is inside its wait.
  bool wait_for_the_wait() {
    // Parsed as is, not after a "0" prefix: g++ 12 at -O3 warns of a false
    // overlap in `"0" + std::string`.
    const std::string pid = run(tmux() + " display -p -t t '#{pane_pid}'");
    const pid_t shell = static_cast<pid_t>(pid.empty() ? 0 : std::stol(pid));
    return wait_for([&] { return e2e::blocked_in(shell, "pause"); }, 5s);
  }

  std::string socket_;
};

std::string countdown(int n) { return testing_support::countdown_text(n); }

TEST_F(TmuxTest, CountdownInTheMiddleAndAtTheBottom) {
  struct Case {
    int blank_lines;  // before the command line
    int command_row, countdown_row, final_command_row;
    std::string final_cursor;  // zero-based row and column, visibility
  };
  const Case cases[] = {
      {8, 9, 11, 9, "11,0,1\n"},
      // A full screen: the window scrolls, row 25 is never written.
      {30, 22, 24, 21, "23,0,1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blank_lines);
    type("clear; for i in $(seq " + std::to_string(c.blank_lines) +
         "); do echo; done; echo 'C:\\>pause 1'; \"$PAUSE\" 1; sleep 1.5; "
         "clear");
    enter();
    ASSERT_TRUE(wait_for(
        [&] { return rows()[c.countdown_row - 1] == countdown(1); }, 5s))
        << screen();
    EXPECT_EQ(rows()[c.command_row - 1], "C:\\>pause 1") << screen();
    EXPECT_EQ(rows()[c.countdown_row - 2], "") << screen();
    EXPECT_EQ(rows()[24], "") << screen();
    EXPECT_EQ(cursor(), std::to_string(c.countdown_row - 1) + ",25,0\n");
    ASSERT_TRUE(wait_for(
        [&] { return rows()[c.countdown_row - 1] == countdown(0); }, 3s))
        << screen();
    ASSERT_TRUE(
        wait_for([&] { return rows()[c.countdown_row - 1].empty(); }, 3s))
        << screen();
    EXPECT_EQ(rows()[c.final_command_row - 1], "C:\\>pause 1") << screen();
    EXPECT_EQ(cursor(), c.final_cursor);
    ASSERT_TRUE(wait_for([&] { return rows()[0] == "$"; }, 5s)) << screen();
  }
}

// The key that ends the prompt is the shell's next key; the modes the shell
// sees are the same before and after.
TEST_F(TmuxTest, TheShellGetsItsKeyAndItsModesBack) {
  type(
      "clear; a=$(stty -g); \"$PAUSE\"; read -rsn1 k; [ \"$a\" = \"$(stty "
      "-g)\" ] && m=same; echo \"[$k] $m\"");
  enter();
  // The command line is cleared away: the blank line is row 1.
  ASSERT_TRUE(
      wait_for([&] { return rows()[1] == testing_support::kPromptText; }, 5s))
      << screen();
  ASSERT_TRUE(
      wait_for_the_wait());  // a key before the wait began would not end it
  type("x");
  ASSERT_TRUE(wait_for([&] { return rows()[2] == "[x] same"; }, 5s))
      << screen();
  EXPECT_EQ(rows()[1], "");
}

// tmux moves its lines when the window changes size (bringing lines back
// from its history when it grows): the countdown stays on its line, is
// blanked there, and the shell carries on under it.
TEST_F(TmuxTest, CountdownFollowsAResize) {
  for (const int height : {30, 15}) {
    SCOPED_TRACE(height);
    run(tmux() + " resize-window -t t -y 25");
    type(
        "clear; for i in $(seq 40); do echo line $i; done; echo 'C:\\>pause "
        "2'; \"$PAUSE\" 2; echo done; sleep 2; clear");
    enter();
    const auto command_row = [&] {
      const auto all = rows_now(height);
      for (std::size_t r = 0; r < all.size(); ++r) {
        if (all[r] == "C:\\>pause 2") return static_cast<int>(r);
      }
      return -1;
    };
    ASSERT_TRUE(wait_for([&] { return rows()[23] == countdown(2); }, 5s))
        << screen();
    run(tmux() + " resize-window -t t -y " + std::to_string(height));
    ASSERT_TRUE(wait_for(
        [&] {
          const int r = command_row();
          return r >= 0 && r + 2 < height &&
                 rows_now(height)[r + 2] == countdown(1);
        },
        5s))
        << screen();
    const auto shows_done = [&] {
      const auto all = rows_now(height);
      return std::find(all.begin(), all.end(), "done") != all.end();
    };
    ASSERT_TRUE(wait_for(shows_done, 5s)) << screen();
    const auto all = rows_now(height);
    const int r = command_row();
    ASSERT_GE(r, 1) << screen();
    for (const std::string& line : all)
      EXPECT_FALSE(line.starts_with("Pausing")) << screen();
    EXPECT_EQ(all[r + 1], "") << screen();
    EXPECT_TRUE(all[r + 2] == "done" ||
                (all[r + 2].empty() && all[r + 3] == "done"))
        << screen();
    ASSERT_TRUE(wait_for([&] { return rows()[0] == "$"; }, 5s)) << screen();
  }
}

// tmux wraps its lines afresh when the width changes: narrowed, the countdown
// goes on over the two rows its line now takes; widened again, over one, and
// nothing of it is left after the end.
TEST_F(TmuxTest, CountdownFollowsAWidthChange) {
  type("clear; echo 'C:\\>pause 3'; \"$PAUSE\" 3; echo done");
  enter();
  ASSERT_TRUE(wait_for([&] { return rows()[2] == countdown(3); }, 5s))
      << screen();
  ASSERT_TRUE(wait_for_the_wait());
  run(tmux() + " resize-window -t t -x 20");
  const auto shows = [&](const std::string& line) {
    const auto all = rows();
    return std::find(all.begin(), all.end(), line) != all.end();
  };
  ASSERT_TRUE(wait_for([&] { return shows("Pausing for  2 secon"); }, 5s))
      << screen();
  ASSERT_TRUE(wait_for_the_wait());
  run(tmux() + " resize-window -t t -x 80");
  ASSERT_TRUE(wait_for([&] { return shows("done"); }, 5s)) << screen();
  const auto all = rows();
  const auto command = std::find(all.begin(), all.end(), "C:\\>pause 3");
  ASSERT_NE(command, all.end()) << screen();
  EXPECT_EQ(*(command + 1), "") << screen();
  EXPECT_EQ(*(command + 2), "") << screen();
  EXPECT_EQ(*(command + 3), "done") << screen();
}

// Resizes in sequence during a countdown, quick or slow, with the line at
// the bottom of a full window or in the middle of an empty one: however the
// window went, nothing of the countdown is left, the shell's next line comes
// right below the blanked one, and the run ends well.
struct Size {
  int columns, rows;
};
struct ResizeRow {
  const char* name;
  int lines_before;  // of earlier output
  std::vector<Size> sizes;
  std::chrono::milliseconds gap;  // after each resize
  bool prompt = false;  // the prompt, ended by a key after the resizes
};
void PrintTo(const ResizeRow& row, std::ostream* out) { *out << row.name; }

class ResizeRows : public TmuxTest,
                   public ::testing::WithParamInterface<ResizeRow> {};

TEST_P(ResizeRows, CountdownThroughResizesInSequence) {
  const ResizeRow& c = GetParam();
  // The prompt's key is pending when the last size is followed.
  if (c.prompt && e2e::kUnderEmulator) GTEST_SKIP() << e2e::kQemuNoTiocgsid;
  const std::string command = c.prompt ? "pause" : "pause 4";
  const std::string status = c.prompt ? "[0x]" : "[0]";
  type("clear; for i in $(seq " + std::to_string(c.lines_before) +
       "); do echo line $i; done; echo 'C:\\>" + command + "'; \"$PAUSE\"" +
       (c.prompt ? "; read -rsn1 k; echo \"[$?$k]\"" : " 4; echo \"[$?]\""));
  enter();
  const auto shows = [&](const std::string& line) {
    const auto all = rows();
    return std::find(all.begin(), all.end(), line) != all.end();
  };
  ASSERT_TRUE(wait_for(
      [&] {
        return shows(c.prompt ? testing_support::kPromptText : countdown(3));
      },
      5s))
      << screen();
  for (const Size& size : c.sizes) {
    run(tmux() + " resize-window -t t -x " + std::to_string(size.columns) +
        " -y " + std::to_string(size.rows));
    std::this_thread::sleep_for(c.gap);
  }
  if (c.prompt) {
    ASSERT_TRUE(wait_for_the_wait());
    type("x");
  }
  ASSERT_TRUE(wait_for([&] { return shows(status); }, 8s)) << screen();
  const auto all = rows();
  int command_row = -1, status_row = -1;
  for (int r = 0; r < static_cast<int>(all.size()); ++r) {
    for (const char* piece : {"Paus", "Press", "ds...", "..."})
      EXPECT_EQ(all[r].find(piece), std::string::npos) << screen();
    EXPECT_EQ(all[r].find("Illegal"), std::string::npos) << screen();
    if (all[r] == "C:\\>" + command) command_row = r;
    if (all[r] == status) status_row = r;
  }
  ASSERT_GE(command_row, 0) << screen();
  // The blank line and the blanked line (over two rows where the window
  // ends narrower than the blanks); where the line ended on the window's
  // bottom row, the shell's next line takes the blanked one's last row.
  const int width = c.sizes.back().columns;
  const int blanked =
      (static_cast<int>(testing_support::kBlanks.size()) + width - 1) / width;
  EXPECT_TRUE(status_row == command_row + blanked + 2 ||
              status_row == command_row + blanked + 1)
      << screen();
  for (int r = command_row + 1; r < status_row; ++r)
    EXPECT_EQ(all[r], "") << screen();
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ResizeRows,
    ::testing::Values(
        ResizeRow{
            "narrow and short at the bottom", 40, {{20, 10}, {80, 25}}, 1000ms},
        ResizeRow{
            "narrow and short in the middle", 0, {{20, 10}, {80, 25}}, 1000ms},
        ResizeRow{
            "narrower only at the bottom", 40, {{20, 25}, {80, 25}}, 1000ms},
        ResizeRow{"an edge dragged", 40, {{80, 8}, {80, 13}, {80, 25}}, 50ms},
        ResizeRow{"a corner dragged",
                  40,
                  {{50, 15}, {20, 10}, {45, 20}, {80, 25}},
                  60ms},
        ResizeRow{
            "through small sizes", 40, {{30, 6}, {20, 4}, {80, 25}}, 500ms},
        ResizeRow{
            "taller and wider then back", 0, {{100, 35}, {80, 25}}, 700ms},
        ResizeRow{"the prompt narrow and short at the bottom",
                  40,
                  {{20, 10}},
                  300ms,
                  true},
        ResizeRow{"the prompt through a dragged corner",
                  40,
                  {{50, 15}, {20, 10}, {80, 25}},
                  60ms,
                  true}),
    testing_support::ByName{});

}  // namespace
