#include "terminal_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "process_state.h"

namespace e2e {

std::ostream& operator<<(std::ostream& out, const Position& p) {
  return out << "(" << p.row << ", " << p.column << ")";
}

// libvterm's screen callbacks, turned into the harness's bookkeeping. Nothing
// is counted before start(), so the prefill is not taken for the program's.
struct VtCallbacks {
  static Terminal& of(void* user) { return *static_cast<Terminal*>(user); }

  static void output(const char* bytes, std::size_t length, void* user) {
    of(user).answers_.append(bytes, length);
  }
  static void touch(Terminal& t, int start_row, int end_row) {
    if (!t.started_) return;
    // A resize reports the rows of the old size too.
    for (int r = start_row;
         r < end_row && r < static_cast<int>(t.touched_.size()); ++r) {
      t.touched_.at(r) = true;
    }
  }
  static int damage(VTermRect rect, void* user) {
    touch(of(user), rect.start_row, rect.end_row);
    return 1;
  }
  // Scrolls arrive as moves of a rectangle: a scroll up moves rows upward
  // over the full width.
  static int moverect(VTermRect dest, VTermRect src, void* user) {
    Terminal& t = of(user);
    touch(t, dest.start_row, dest.end_row);
    if (t.started_ && dest.start_col == 0 && dest.end_col == t.columns_ &&
        dest.start_row < src.start_row) {
      t.scrolls_ += src.start_row - dest.start_row;
    }
    return 1;
  }
  // Lines that scroll off the top are kept as a terminal's scrollback and
  // brought back when the window grows, as xterm does.
  static int pushline(int cols, const VTermScreenCell* cells, void* user) {
    std::vector<std::uint32_t> line;
    for (int c = 0; c < cols; ++c) line.push_back(cells[c].chars[0]);
    of(user).scrollback_.push_back(std::move(line));
    return 1;
  }
  static int popline(int cols, VTermScreenCell* cells, void* user) {
    auto& kept = of(user).scrollback_;
    if (kept.empty()) return 0;
    for (int c = 0; c < cols; ++c) {
      cells[c] = VTermScreenCell{};
      cells[c].width = 1;
      cells[c].chars[0] =
          c < static_cast<int>(kept.back().size()) ? kept.back()[c] : 0;
    }
    kept.pop_back();
    return 1;
  }
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
      of(user).cursor_visible_ = value->boolean != 0;
    return 1;
  }
};

namespace {

const VTermScreenCallbacks kCallbacks = {
    .damage = VtCallbacks::damage,
    .moverect = VtCallbacks::moverect,
    .movecursor = nullptr,
    .settermprop = VtCallbacks::settermprop,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = VtCallbacks::pushline,
    .sb_popline = VtCallbacks::popline,
};

const std::regex kCursorReply("\x1b\\[[0-9]+;[0-9]+R");
const std::regex kAttributesReply("\x1b\\[\\?[0-9;]*c");

int poll_ms(milliseconds timeout) {
  return timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
}

}  // namespace

Terminal::Terminal(Options options)
    : rows_(options.rows),
      columns_(options.columns),
      environment_(std::move(options.environment)),
      nonblocking_(options.nonblocking),
      answering_(options),
      touched_(static_cast<std::size_t>(options.rows), false) {
  vt_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, VtCallbacks::output, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kCallbacks, this);
  vterm_screen_reset(screen_, 1);
}

Terminal::~Terminal() {
  if (child_ > 0 && !reaped_) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  vterm_free(vt_);
}

void Terminal::prefill(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
  answers_.clear();  // nobody is there to answer yet
}

void Terminal::start(const std::vector<std::string>& argv) {
  if (started_ || argv.empty())
    throw std::logic_error("start() once, with a program");
  // Everything the child needs is built before the fork.
  std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C",
                                          "PATH=/usr/local/bin:/usr/bin:/bin"};
  for (const auto& extra : environment_) {
    // An extra of the same name replaces the default.
    const std::string name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(environment,
                  [&](const std::string& e) { return e.starts_with(name); });
    environment.push_back(extra);
  }
  std::vector<char*> child_argv, child_env;
  for (const auto& a : argv) child_argv.push_back(const_cast<char*>(a.c_str()));
  child_argv.push_back(nullptr);
  for (const auto& e : environment)
    child_env.push_back(const_cast<char*>(e.c_str()));
  child_env.push_back(nullptr);

  // The child holds on until the parent has noted the modes it starts with.
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  child_ = forkpty(&master_, nullptr, nullptr, &size);
  if (child_ < 0) throw std::runtime_error("forkpty");
  if (child_ == 0) {
    close(go[1]);
    char byte;
    while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (nonblocking_)
      fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    execve(child_argv[0], child_argv.data(), child_env.data());
    _exit(127);
  }
  close(go[0]);
  // On Linux the master reports the terminal's modes.
  tcgetattr(master_, &modes_at_start_);
  started_ = true;
  started_at_ = last_read_ = Clock::now();
  record_frame();
  if (write(go[1], "g", 1) != 1) throw std::runtime_error("start signal");
  close(go[1]);
}

void Terminal::write_master(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child is gone
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Terminal::send(std::string_view bytes) { write_master(bytes); }

void Terminal::send_in_pieces(std::string_view bytes, std::size_t piece,
                              std::chrono::microseconds gap) {
  const auto first = Clock::now();
  for (std::size_t at = 0, i = 0; at < bytes.size(); at += piece, ++i) {
    std::this_thread::sleep_until(first + gap * i);
    write_master(bytes.substr(at, piece));
  }
}

void Terminal::pour(milliseconds duration) {
  const auto until = Clock::now() + duration;
  const std::string keys(4096, 'k');
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    pollfd master{master_, POLLOUT, 0};
    const auto left = std::chrono::ceil<milliseconds>(until - now);
    if (poll(&master, 1, static_cast<int>(left.count())) <= 0) continue;
    if ((master.revents & POLLOUT) == 0) return;  // the child is gone
    const int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = write(master_, keys.data(), keys.size());
    fcntl(master_, F_SETFL, flags);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
  }
}

void Terminal::send_due() {
  const auto now = Clock::now();
  std::size_t sent = 0;
  for (; sent < outgoing_.size() && outgoing_[sent].first <= now; ++sent) {
    write_master(outgoing_[sent].second);
  }
  outgoing_.erase(outgoing_.begin(),
                  outgoing_.begin() + static_cast<std::ptrdiff_t>(sent));
}

void Terminal::resize(int rows, int columns) { resize(rows, columns, ""); }

void Terminal::resize(int rows, int columns, std::string_view rearranged) {
  rows_ = rows;
  columns_ = columns;
  touched_.resize(static_cast<std::size_t>(rows), false);
  vterm_set_size(vt_, rows, columns);
  vterm_input_write(vt_, rearranged.data(), rearranged.size());
  vterm_screen_flush_damage(screen_);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel sends SIGWINCH to the terminal's foreground job.
  ioctl(master_, TIOCSWINSZ, &size);
  record_frame();
}

bool Terminal::wait_for_wait(milliseconds timeout, std::string_view name,
                             std::string_view function) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (blocked_in(child_, name, function)) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // The process list is looked at again every few milliseconds.
    if (!read_once(std::min(std::chrono::ceil<milliseconds>(deadline - now),
                            milliseconds(5)))) {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
}

void Terminal::signal(int signal_number) {
  if (child_ > 0 && !reaped_) kill(child_, signal_number);
}

void Terminal::show(std::string_view bytes) {
  if (!answering_.index_keeps_bottom_line) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    return;
  }
  // The program writes each operation at once, so an index is not cut
  // between two reads.
  for (std::size_t at = bytes.find("\x1b"
                                   "D");
       at != std::string_view::npos; at = bytes.find("\x1b"
                                                     "D")) {
    vterm_input_write(vt_, bytes.data(), at);
    VTermPos before{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &before);
    const std::string kept = row_text(before.row + 1);
    vterm_input_write(vt_,
                      "\x1b"
                      "D",
                      2);
    VTermPos after{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &after);
    if (after.row == before.row) {  // the region scrolled
      const std::string rewrite =
          "\x1b"
          "7\x1b[" +
          std::to_string(before.row + 1) + ";1H" + kept +
          "\x1b"
          "8";
      vterm_input_write(vt_, rewrite.data(), rewrite.size());
    }
    bytes.remove_prefix(at + 2);
  }
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

void Terminal::feed(const char* bytes, std::size_t length) {
  last_read_ = Clock::now();
  if (resize_before_query_.first > 0 &&
      std::string_view(bytes, length).find("\x1b[6n") !=
          std::string_view::npos) {
    resize(resize_before_query_.first, resize_before_query_.second);
    resize_before_query_ = {0, 0};
  }
  show(std::string_view(bytes, length));
  vterm_screen_flush_damage(screen_);
  if (!answers_.empty()) {
    const auto replies = std::distance(
        std::sregex_iterator(answers_.begin(), answers_.end(), kCursorReply),
        std::sregex_iterator());
    if (replies > 0 && !before_reply_.empty()) {
      write_master(before_reply_);
      before_reply_.clear();
    }
    cursor_replies_ += static_cast<int>(replies);
    if (!answering_.answers_position)
      answers_ = std::regex_replace(answers_, kCursorReply, "");
    if (!answering_.answers_attributes)
      answers_ = std::regex_replace(answers_, kAttributesReply, "");
    auto due = Clock::now() + answering_.reply_delay;
    if (answering_.reply_byte_gap.count() > 0) {
      for (const char ch : answers_) {
        outgoing_.emplace_back(due, std::string(1, ch));
        due += answering_.reply_byte_gap;
      }
    } else if (!answers_.empty()) {
      outgoing_.emplace_back(due, answers_);
    }
    answers_.clear();
    if (!outgoing_.empty() && outgoing_.front().first <= Clock::now())
      send_due();
  }
  record_frame();
}

bool Terminal::read_once(milliseconds timeout) {
  if (eof_) return false;
  send_due();
  if (!outgoing_.empty()) {
    timeout = std::min(timeout, std::chrono::ceil<milliseconds>(
                                    outgoing_.front().first - Clock::now()));
  }
  pollfd p{master_, POLLIN, 0};
  const int ready = poll(&p, 1, poll_ms(timeout));
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {  // EIO: no one holds the terminal open any more
    eof_ = true;
    return false;
  }
  feed(buffer, static_cast<std::size_t>(n));
  return true;
}

void Terminal::pump(milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    if (!read_once(std::chrono::ceil<milliseconds>(deadline - now))) {
      std::this_thread::sleep_until(deadline);
      return;
    }
  }
}

bool Terminal::wait_until(const std::function<bool()>& done,
                          milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // Once the output has ended, the screen cannot change any more.
    if (!read_once(std::chrono::ceil<milliseconds>(deadline - now)))
      return done();
  }
}

bool Terminal::wait_for_row(int row, std::string_view text,
                            milliseconds timeout) {
  return wait_until([&] { return row_text(row) == text; }, timeout);
}

bool Terminal::try_reap() {
  if (reaped_) return true;
  int status = 0;
  rusage usage{};
  if (wait4(child_, &status, WNOHANG, &usage) != child_) return false;
  reaped_ = true;
  voluntary_switches_ = usage.ru_nvcsw;
  peak_memory_kib_ = usage.ru_maxrss;
  cpu_seconds_ =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
          1e6;
  if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) exit_status_ = 128 + WTERMSIG(status);
  return true;
}

void Terminal::hang_up() {
  if (master_ >= 0) close(master_);
  master_ = -1;
  eof_ = true;
}

int Terminal::wait_exit(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!(try_reap() && eof_)) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // A grandchild may keep the terminal open after the child has ended.
    if (reaped_ && !read_once(milliseconds(0))) break;
    read_once(std::min(std::chrono::ceil<milliseconds>(deadline - now),
                       milliseconds(10)));
  }
  return reaped_ ? exit_status_ : -1;
}

int Terminal::wait_exit_unread(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!try_reap() && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return reaped_ ? exit_status_ : -1;
}

std::string Terminal::row_text(int row) const {
  std::string text;
  for (int c = 0; c < columns_; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, c}, &cell);
    const uint32_t ch = cell.chars[0];
    if (ch == 0) {
      text += ' ';
    } else if (ch < 0x80) {
      text += static_cast<char>(ch);
    } else {
      text += '?';  // the program writes ASCII only
    }
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

Position Terminal::cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

termios Terminal::modes() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

std::string Terminal::dump() const {
  std::ostringstream out;
  out << "screen " << columns_ << "x" << rows_ << ", cursor " << cursor()
      << (cursor_visible_ ? " shown" : " hidden") << ", " << scrolls_
      << " scrolls\n";
  for (int r = 1; r <= rows_; ++r) {
    const std::string text = row_text(r);
    if (!text.empty()) out << (r < 10 ? " " : "") << r << "|" << text << "|\n";
  }
  return out.str();
}

void Terminal::record_frame() {
  Frame frame;
  frame.at = last_read_;
  for (int r = 1; r <= rows_; ++r) frame.rows.push_back(row_text(r));
  frame.cursor = cursor();
  frame.cursor_visible = cursor_visible_;
  frame.scrolls = scrolls_;
  if (frames_.empty() || !(frames_.back() == frame))
    frames_.push_back(std::move(frame));
}

const Frame* Terminal::first(const FramePredicate& matches,
                             Clock::time_point after) const {
  for (const Frame& f : frames_) {
    if (f.at >= after && matches(f)) return &f;
  }
  return nullptr;
}

const Frame* Terminal::settled(const FramePredicate& matches) const {
  const Frame* best = nullptr;
  Clock::duration longest{-1};
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    if (!matches(frames_[i])) continue;
    const auto until =
        i + 1 < frames_.size() ? frames_[i + 1].at : Clock::now();
    if (until - frames_[i].at > longest) {
      longest = until - frames_[i].at;
      best = &frames_[i];
    }
  }
  return best;
}

}  // namespace e2e
