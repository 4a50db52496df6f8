// The sysop's terminal, seen through a real terminal emulator: the console runs in a child
// process on a pty of its own, and libvterm plays the sysop's screen and keyboard.
#include "seat/terminal_console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "pc/video.h"
#include "pc/wakeup.h"

namespace brenvix {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);
#if defined(__SANITIZE_THREAD__)
constexpr bool kRepeatSignals = true;
#elif defined(__has_feature)
constexpr bool kRepeatSignals = __has_feature(thread_sanitizer);
#else
constexpr bool kRepeatSignals = false;
#endif

std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[4];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

void Report(int fd, const std::string& line) {
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
}

void Put(ScreenImage& image, int row, int column, const std::string& bytes, Cell pen) {
  for (unsigned char byte : bytes) {
    pen.ch = byte;
    image.cells[row - 1][column - 1] = pen;
    ++column;
  }
}

// As a sysop's shell starts the door in the foreground: the signals at their defaults. A test run
// from a script's background job inherits SIGINT ignored, and the console's restore passes an
// ignored signal on as ignored: the child would never die of it.
void DefaultSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
  }
}

// The child: a console over a painted screen, reporting every key it gets as hex. A few keys
// are commands: M changes the screen, S suspends until a line is typed, Q stops.
[[noreturn]] void RunConsoleChild(int reportFd, const char* term, const char* locale) {
  setenv("TERM", term, 1);
  setenv("LC_ALL", locale, 1);
  VideoMemory video;
  WakeUp wake;
  Keyboard keys(&wake);
  video.Update([](ScreenImage& image) {
    Put(image, 1, 1, "A", {' ', 4, 1, false});
    Put(image, 1, 2, "B", {' ', 14, 0, false});
    Put(image, 1, 3, "C", {' ', 7, 0, true});
    Put(image, 1, 4, "D", {' ', 8, 3, false});
    Put(image, 2, 1, "\xc9\xcd\xbb\x01\x7f\x82\xb0\xdb\xff|", {' ', 7, 0, false});
    Put(image, 3, 1, std::string("\x1b[2J\a\r\n\0X", 9), {' ', 7, 0, false});
    image.cursorRow = 5;
    image.cursorColumn = 7;
  });
  TerminalConsole console;
  try {
    console.Start(video, keys);
  } catch (const std::exception& error) {
    Report(reportFd, std::string("error ") + error.what());
    _exit(3);
  }
  Report(reportFd, "started");
  for (;;) {
    std::string key = keys.Poll();
    if (key.empty()) {
      wake.WaitFor(std::chrono::milliseconds(200));
      continue;
    }
    Report(reportFd, "key " + Hex(key));
    if (key == "M") {
      video.Update([](ScreenImage& image) { Put(image, 10, 1, "changed", {' ', 2, 0, false}); });
    } else if (key == "S") {
      console.Suspend();
      video.Update([](ScreenImage& image) { Put(image, 10, 1, "away", {' ', 3, 0, false}); });
      Report(reportFd, "suspended");
      std::string line;
      char ch = 0;
      while (read(0, &ch, 1) == 1 && ch != '\n') line += ch;
      Report(reportFd, "line " + line);
      console.Resume();
      Report(reportFd, "resumed");
    } else if (key == "Q") {
      console.Stop();
      Report(reportFd, "stopped");
      _exit(0);
    }
  }
}

int OnTermProp(VTermProp prop, VTermValue* value, void* user);

class TerminalConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int report[2];
    ASSERT_EQ(0, pipe(report));
    winsize size{};
    size.ws_row = kScreenRows;
    size.ws_col = kScreenColumns;
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      close(report[0]);
      DefaultSignals();
      RunConsoleChild(report[1], Term(), Locale());
    }
    close(report[1]);
    reportFd_ = report[0];
    vterm_ = vterm_new(kScreenRows, kScreenColumns);
    vterm_set_utf8(vterm_, 1);
    vterm_output_set_callback(
        vterm_,
        [](const char* bytes, size_t length, void* user) {
          [[maybe_unused]] ssize_t n = write(*static_cast<int*>(user), bytes, length);
        },
        &master_);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_enable_altscreen(screen_, 1);
    static const VTermScreenCallbacks callbacks = {nullptr, nullptr, nullptr, OnTermProp,
                                                   nullptr, nullptr, nullptr, nullptr};
    vterm_screen_set_callbacks(screen_, &callbacks, this);
    vterm_screen_reset(screen_, 1);
    ASSERT_TRUE(WaitForReport("started"));
    // The frame ends with the cursor put where the screen has it.
    ASSERT_TRUE(WaitFor([&] { return Glyph(0, 0) == U'A' && CursorIs(4, 6); })) << "not drawn";
  }

  virtual const char* Term() const { return "xterm-256color"; }
  virtual const char* Locale() const { return "C.UTF-8"; }

  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (vterm_) vterm_free(vterm_);
    if (master_ >= 0) close(master_);
    if (reportFd_ >= 0) close(reportFd_);
  }

  // Reads what the child draws and reports until the condition holds or patience runs out.
  bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      Pump(100);
    }
    return true;
  }

  void Pump(int waitMs) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {reportFd_, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0) return;
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        vterm_input_write(vterm_, buffer, static_cast<size_t>(n));
        drawn_.append(buffer, static_cast<size_t>(n));
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(reportFd_, buffer, sizeof buffer);
      if (n > 0) pendingReport_.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pendingReport_.find('\n')) != std::string::npos;) {
        reports_.push_back(pendingReport_.substr(0, end));
        pendingReport_.erase(0, end + 1);
      }
    }
  }

  // Waits for a report after the ones already seen.
  bool WaitForReport(const std::string& line) {
    bool found = WaitFor([&] {
      for (size_t i = consumed_; i < reports_.size(); ++i) {
        if (reports_[i] == line) {
          consumed_ = i + 1;
          return true;
        }
      }
      return false;
    });
    if (!found) {
      std::string seen;
      for (const std::string& report : reports_) seen += "[" + report + "] ";
      ADD_FAILURE() << "no report \"" << line << "\"; seen: " << seen;
    }
    return found;
  }

  VTermScreenCell CellAt(int row, int column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
    return cell;
  }
  char32_t Glyph(int row, int column) { return CellAt(row, column).chars[0]; }
  std::u32string RowGlyphs(int row, int columns) {
    std::u32string glyphs;
    for (int column = 0; column < columns; ++column) glyphs += Glyph(row, column);
    return glyphs;
  }
  bool CursorIs(int row, int column) {
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
    return cursor.row == row && cursor.col == column;
  }
  static int Indexed(const VTermColor& colour) {
    return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : -1;
  }

  void Send(const std::string& bytes) {
    [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size());
  }

  // Whether the console last asked the terminal for Alt as ESC and a letter (xterm's
  // metaSendsEscape), from every byte it wrote.
  bool MetaSendsEscape() const {
    const size_t on = drawn_.rfind("\x1b[?1036h");
    const size_t off = drawn_.rfind("\x1b[?1036l");
    return on != std::string::npos && (off == std::string::npos || off < on);
  }

  termios TerminalSettings() {
    termios settings{};
    tcgetattr(master_, &settings);
    return settings;
  }
  bool ShellMode() {
    termios settings = TerminalSettings();
    return (settings.c_lflag & ICANON) && (settings.c_lflag & ECHO);
  }

  // As the sysop's kill would, to the whole process, then waits for its end. ThreadSanitizer's
  // runtime holds a signal back until the thread it landed on reaches one of its calls, and now
  // and then (about one kill in 600) never hands it over; under it the kill is repeated, as a
  // sysop would repeat it.
  int SignalAndWaitForExit(int signal) {
    kill(child_, signal);
    return WaitForExit(kRepeatSignals ? signal : 0);
  }

  // The child's end, read while it happens so that it never blocks on a full pty; repeatSignal,
  // when given, is sent again at every fifth look (half a second apart at most) until then.
  int WaitForExit(int repeatSignal = 0) {
    int status = -1;
    int polls = 0;
    WaitFor([&] {
      if (waitpid(child_, &status, WNOHANG) == child_) return true;
      if (repeatSignal != 0 && ++polls % 5 == 0) kill(child_, repeatSignal);
      return false;
    });
    child_ = -1;
    return status;
  }

 public:
  bool altScreen = false;

 protected:
  pid_t child_ = -1;
  int master_ = -1;
  int reportFd_ = -1;
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string pendingReport_;
  std::string drawn_;
  std::vector<std::string> reports_;
  size_t consumed_ = 0;
};

int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_ALTSCREEN) {
    static_cast<TerminalConsoleTest*>(user)->altScreen = value->boolean;
  }
  return 1;
}

TEST_F(TerminalConsoleTest, DrawsGlyphsColoursBlinkAndCursor) {
  EXPECT_TRUE(altScreen);
  EXPECT_TRUE(MetaSendsEscape());
  EXPECT_FALSE(ShellMode());
  // PC red on blue, bright yellow, blinking grey, dark grey on cyan as xterm palette numbers.
  struct Expected {
    int column;
    char32_t glyph;
    int foreground, background;
    bool blink;
  };
  const Expected cells[] = {{0, U'A', 1, 4, false},
                            {1, U'B', 11, 0, false},
                            {2, U'C', 7, 0, true},
                            {3, U'D', 8, 6, false}};
  for (const Expected& e : cells) {
    SCOPED_TRACE(e.column);
    VTermScreenCell cell = CellAt(0, e.column);
    EXPECT_EQ(e.glyph, cell.chars[0]);
    EXPECT_EQ(e.foreground, Indexed(cell.fg));
    EXPECT_EQ(e.background, Indexed(cell.bg));
    EXPECT_EQ(e.blink, cell.attrs.blink != 0);
  }
  EXPECT_TRUE(WaitFor([&] { return RowGlyphs(1, 10) == U"╔═╗☺⌂é░█\u00a0|"; }));
  // Control bytes in cells are glyphs on the terminal, never commands to it.
  EXPECT_TRUE(WaitFor([&] { return RowGlyphs(2, 9) == U"←[2J•♪◙ X"; }));
  EXPECT_TRUE(CursorIs(4, 6));
}

TEST_F(TerminalConsoleTest, RedrawsWhenTheScreenChanges) {
  Send("M");
  ASSERT_TRUE(WaitForReport("key 4d"));
  EXPECT_TRUE(WaitFor([&] { return RowGlyphs(9, 7) == U"changed"; }));
  EXPECT_EQ(2, Indexed(CellAt(9, 0).fg));
}

TEST_F(TerminalConsoleTest, KeysArriveAsPcKeyCodes) {
  struct Case {
    std::function<void()> press;
    std::string code;  // hex of the DOS key
  };
  auto key = [&](int k) {
    return [this, k] { vterm_keyboard_key(vterm_, static_cast<VTermKey>(k), VTERM_MOD_NONE); };
  };
  auto bytes = [&](std::string b) { return [this, b] { Send(b); }; };
  const Case cases[] = {
      {bytes("a"), "61"},
      {[this] { vterm_keyboard_unichar(vterm_, U'é', VTERM_MOD_NONE); }, "82"},
      {[this] { vterm_keyboard_unichar(vterm_, U'░', VTERM_MOD_NONE); }, "b0"},
      {key(VTERM_KEY_ENTER), "0d"},
      {key(VTERM_KEY_BACKSPACE), "08"},
      {bytes("\x08"), "08"},
      {key(VTERM_KEY_TAB), "09"},
      {key(VTERM_KEY_ESCAPE), "1b"},
      {bytes("\x03"), "03"},
      {key(VTERM_KEY_UP), "0048"},
      {key(VTERM_KEY_DOWN), "0050"},
      {key(VTERM_KEY_LEFT), "004b"},
      {key(VTERM_KEY_RIGHT), "004d"},
      {key(VTERM_KEY_HOME), "0047"},
      {key(VTERM_KEY_END), "004f"},
      {key(VTERM_KEY_PAGEUP), "0049"},
      {key(VTERM_KEY_PAGEDOWN), "0051"},
      {key(VTERM_KEY_INS), "0052"},
      {key(VTERM_KEY_DEL), "0053"},
      {key(VTERM_KEY_FUNCTION(1)), "003b"},
      {key(VTERM_KEY_FUNCTION(5)), "003f"},
      {key(VTERM_KEY_FUNCTION(10)), "0044"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    c.press();
    ASSERT_TRUE(WaitForReport("key " + c.code));
  }
}

TEST_F(TerminalConsoleTest, SuspendGivesTheTerminalBackAndResumeRedraws) {
  Send("S");
  ASSERT_TRUE(WaitForReport("suspended"));
  EXPECT_TRUE(ShellMode());
  EXPECT_FALSE(altScreen);
  EXPECT_TRUE(WaitFor([&] { return !MetaSendsEscape(); }));
  // The console reads no keys now: the line goes to whoever has the terminal.
  Send("resume\n");
  ASSERT_TRUE(WaitForReport("line resume"));
  ASSERT_TRUE(WaitForReport("resumed"));
  EXPECT_TRUE(WaitFor([&] { return RowGlyphs(9, 4) == U"away"; }));
  EXPECT_TRUE(altScreen);
  EXPECT_FALSE(ShellMode());
  EXPECT_TRUE(WaitFor([&] { return MetaSendsEscape(); }));
  EXPECT_EQ(U'A', Glyph(0, 0));
  Send("z");
  EXPECT_TRUE(WaitForReport("key 7a"));
}

TEST_F(TerminalConsoleTest, StopRestoresTheTerminal) {
  Send("Q");
  ASSERT_TRUE(WaitForReport("stopped"));
  int status = WaitForExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ShellMode());
  EXPECT_FALSE(altScreen);
  EXPECT_TRUE(WaitFor([&] { return !MetaSendsEscape(); }));
}

// Alt as the eighth bit, as xterm sends it by default: Alt-H, Alt-U and Alt-D are the PC's
// Alt keys, whatever the locale makes of the byte.
TEST_F(TerminalConsoleTest, AltKeysSentAsEightBitMetaAreAltKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xc3\xa8", "0023"}, {"\xc3\xb5", "0016"}, {"\xc3\xa4", "0020"}, {"\x1bh", "0023"}};
  for (const auto& [bytes, code] : cases) {
    SCOPED_TRACE(code);
    Send(bytes);
    ASSERT_TRUE(WaitForReport("key " + code));
  }
  // Other letters with accents stay what they are.
  vterm_keyboard_unichar(vterm_, U'\u00e9', VTERM_MOD_NONE);
  EXPECT_TRUE(WaitForReport("key 82"));
}

// An older terminal: eight colours with bold for the bright ones, and no Unicode.
class PlainTerminalTest : public TerminalConsoleTest {
 protected:
  const char* Term() const override { return "xterm"; }
  const char* Locale() const override { return "C"; }
};

TEST_F(PlainTerminalTest, BrightColoursBecomeBoldAndGlyphsAscii) {
  VTermScreenCell yellow = CellAt(0, 1);
  EXPECT_EQ(3, Indexed(yellow.fg));
  EXPECT_TRUE(yellow.attrs.bold);
  VTermScreenCell red = CellAt(0, 0);
  EXPECT_EQ(1, Indexed(red.fg));
  EXPECT_EQ(4, Indexed(red.bg));
  EXPECT_FALSE(red.attrs.bold);
  EXPECT_TRUE(WaitFor([&] { return RowGlyphs(1, 10) == U"+-+???## |"; }));
  EXPECT_TRUE(WaitFor([&] { return RowGlyphs(2, 9) == U"?[2J??? X"; }));
  Send("Q");
  EXPECT_TRUE(WaitForReport("stopped"));
}

// In an 8-bit locale Alt comes as the eighth bit of the byte, or as ESC and the letter.
TEST_F(PlainTerminalTest, AltKeysArriveAsEitherForm) {
  for (const auto& [bytes, code] : {std::pair{"\xe8", "0023"},
                                    {"\xf5", "0016"},
                                    {"\xe4", "0020"},
                                    {"\x1bh", "0023"},
                                    {"a", "61"}}) {
    Send(bytes);
    EXPECT_TRUE(WaitForReport(std::string("key ") + code));
  }
}

class TerminalConsoleSignalTest : public TerminalConsoleTest,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(TerminalConsoleSignalTest, RestoresTheTerminalThenDiesOfTheSignal) {
  const int signal = GetParam();
  int status = SignalAndWaitForExit(signal);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  EXPECT_TRUE(ShellMode());
  EXPECT_TRUE(WaitFor([&] { return !altScreen; }));
  EXPECT_TRUE(WaitFor([&] { return !MetaSendsEscape(); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalConsoleSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
}  // namespace brenvix
