// A caller in a real browser: Debian's chromium, headless, loads the page from the real door's
// websocket line and visits (tests/browser/visit.mjs drives it). What the page's terminal shows is
// read back from it and compared cell for cell with a CP437 caller's screen drawn by libvterm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pc/cp437.h"
#include "tests/process/door_process.h"
#include "tests/support/loopback_port.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;

// One cell as a PC shows it: the character and its colours (0-15, 0-7).
struct Cell {
  char32_t character = U' ';
  int fg = 7, bg = 0;
  bool operator==(const Cell&) const = default;
};
using Screen = std::vector<std::vector<Cell>>;

std::string Show(const Cell& cell) {
  std::ostringstream out;
  out << "U+" << std::hex << static_cast<uint32_t>(cell.character) << " fg " << std::dec << cell.fg
      << " bg " << cell.bg;
  return out.str();
}

int PcColour(const VTermColor& colour, bool bold, bool foreground) {
  int index = foreground ? 7 : 0;
  if (VTERM_COLOR_IS_INDEXED(&colour)) index = colour.indexed.idx;
  if (foreground && bold && index < 8) index += 8;
  return index;
}

// The bytes a CP437 caller received, drawn by libvterm: every high byte goes in as a private-use
// character and is read back as the CP437 glyph it stands for.
Screen DrawCp437(const std::string& bytes) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::string marked;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      marked += static_cast<char>(c);
      continue;
    }
    const char32_t p = 0xE000 + c;
    marked += static_cast<char>(0xE0 | (p >> 12));
    marked += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
    marked += static_cast<char>(0x80 | (p & 0x3F));
  }
  vterm_input_write(vt, marked.data(), marked.size());
  Screen cells(25, std::vector<Cell>(80));
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      char32_t c = cell.chars[0];
      if (c >= 0xE080 && c <= 0xE0FF) c = Cp437ToUnicode(static_cast<uint8_t>(c - 0xE000));
      cells[row][column] = {c == 0 ? U' ' : c, PcColour(cell.fg, cell.attrs.bold != 0, true),
                            PcColour(cell.bg, false, false)};
    }
  }
  vterm_free(vt);
  return cells;
}

std::u32string FromUtf8(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (text[i + k] & 0x3F);
    out += code;
    i += static_cast<size_t>(length);
  }
  return out;
}

// The driver's output: each event, and the screen read back with it (if any).
std::map<std::string, Screen> ReadEvents(const std::string& output,
                                         std::vector<std::string>& events) {
  std::map<std::string, Screen> screens;
  std::istringstream lines(output);
  std::string line, current;
  int charsRow = 0, coloursRow = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("EVENT ")) {
      current = line.substr(6);
      events.push_back(current);
      charsRow = coloursRow = 0;
    } else if (line.starts_with("CHARS ") && charsRow < 25) {
      Screen& screen = screens[current];
      screen.resize(25, std::vector<Cell>(80));
      const std::u32string text = FromUtf8(line.substr(6));
      for (size_t column = 0; column < 80 && column < text.size(); ++column) {
        screen[charsRow][column].character = text[column];
      }
      ++charsRow;
    } else if (line.starts_with("COLOURS ") && coloursRow < 25) {
      Screen& screen = screens[current];
      const std::string hex = line.substr(8);
      for (size_t column = 0; column < 80 && 2 * column + 1 < hex.size(); ++column) {
        screen[coloursRow][column].fg = std::stoi(hex.substr(2 * column, 1), nullptr, 16);
        screen[coloursRow][column].bg = std::stoi(hex.substr(2 * column + 1, 1), nullptr, 16);
      }
      ++coloursRow;
    }
  }
  return screens;
}

// Runs the driver to its end (or kills it after patience); its standard output.
std::string RunDriver(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    std::vector<char*> argv;
    std::vector<std::string> words = args;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd in{out[0], POLLIN, 0};
    if (poll(&in, 1, 200) <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return output;
}

std::string Chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// The same main menu as a CP437 caller on a raw line gets it, drawn by libvterm.
Screen Cp437MainMenu() {
  DemoNodeDir node;
  DoorStart start;
  start.directory = node.path;
  start.args = {"--com1",
                "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + ",raw,charset=cp437",
                "--console", "none"};
  DoorProcess door(start);
  const std::optional<uint16_t> port = door.ListenPort();
  if (!port) return {};
  CallerScreen caller(ConnectLoopback(*port));
  if (!ReachMainMenu(caller)) return {};
  return DrawCp437(caller.Received());
}

TEST(BrowserCallerExternal, AVisitInChromiumShowsWhatACp437CallerSees) {
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
  if (std::string(BRENVIX_NODE).empty()) GTEST_SKIP() << "node is not installed";
  const Screen reference = Cp437MainMenu();
  ASSERT_EQ(reference.size(), 25u);

  DemoNodeDir node;
  DoorStart start;
  start.directory = node.path;
  start.args = {
      "--com1",    "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()) + ",websocket",
      "--console", "none",
      "--log",     (node.path / "visit.log").string()};
  DoorProcess door(start);
  const std::optional<uint16_t> port = door.ListenPort();
  ASSERT_TRUE(port) << door.Stderr();
  const fs::path screenshot = node.path / "web-terminal.png";
  const std::string output =
      RunDriver({BRENVIX_NODE, BRENVIX_BROWSER_DRIVER,
                 "http://127.0.0.1:" + std::to_string(*port) + "/", chromium, screenshot.string()});
  std::vector<std::string> events;
  std::map<std::string, Screen> screens = ReadEvents(output, events);
  const std::vector<std::string> expected = {"connected", "main menu", "category menu", "door",
                                             "tab closed"};
  // The page said in its upgrade that it reads UTF-8.
  EXPECT_NE(node.Log().find("caller's terminal: utf8 (the web page says so)"), std::string::npos)
      << node.Log();
  ASSERT_EQ(events, expected) << node.Log() << door.Stderr();

  const Screen& menu = screens["main menu"];
  ASSERT_EQ(menu.size(), 25u);
  int differences = 0;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      // A blank shows its background only: the colour it would write in is no part of it.
      Cell shown = menu[row][column], wanted = reference[row][column];
      if (wanted.character == U' ') shown.fg = wanted.fg;
      if (shown == wanted || ++differences > 10) continue;
      ADD_FAILURE() << "row " << row + 1 << " column " << column + 1 << ": the page shows "
                    << Show(shown) << ", a CP437 caller " << Show(wanted);
    }
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(fs::file_size(screenshot), 1000u);
  // The tab closed in the middle of the demo door: a lost carrier.
  EXPECT_EQ(door.WaitExit(), 0);
  EXPECT_NE(node.Log().find("visit ended: carrier lost"), std::string::npos) << node.Log();
}

}  // namespace
}  // namespace brenvix
