// The renderer and the keyboard share one thread, since curses may only be driven from one.
#include "seat/terminal_console.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "pc/cp437.h"
#include "seat/terminal_restore.h"

#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace brenvix {

namespace {

constexpr auto kFrameInterval = std::chrono::milliseconds(33);  // at most ~30 frames a second
constexpr int kEscapeDelayMs = 50;
// PC palette order (black blue green cyan red magenta brown grey) as curses colours.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

std::string Extended(uint8_t scanCode) { return std::string{'\0', static_cast<char>(scanCode)}; }

// A curses key code as the PC keyboard gives it: one byte, or 0 and the scan code.
std::string DosKeyForCode(int code) {
  switch (code) {
    case KEY_UP:
      return Extended(0x48);
    case KEY_DOWN:
      return Extended(0x50);
    case KEY_LEFT:
      return Extended(0x4B);
    case KEY_RIGHT:
      return Extended(0x4D);
    case KEY_HOME:
      return Extended(0x47);
    case KEY_END:
      return Extended(0x4F);
    case KEY_PPAGE:
      return Extended(0x49);
    case KEY_NPAGE:
      return Extended(0x51);
    case KEY_IC:
      return Extended(0x52);
    case KEY_DC:
      return Extended(0x53);
    case KEY_BACKSPACE:
      return "\b";
    case KEY_ENTER:
      return "\r";
    default:
      break;
  }
  if (code >= KEY_F(1) && code <= KEY_F(10)) {
    return Extended(static_cast<uint8_t>(0x3B + code - KEY_F(1)));
  }
  if (code == KEY_F(11)) return Extended(0x85);
  if (code == KEY_F(12)) return Extended(0x86);
  return {};
}

// Alt and a letter: the terminal sends ESC and the letter; the PC gives 0 and its scan code.
std::string AltKeyFor(wint_t character) {
  static constexpr const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr uint8_t kFirstScan[] = {0x10, 0x1E, 0x2C};
  if (character >= 'A' && character <= 'Z') character = character - 'A' + 'a';
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; kRows[row][i] != '\0'; ++i) {
      if (static_cast<wint_t>(kRows[row][i]) == character) {
        return Extended(static_cast<uint8_t>(kFirstScan[row] + i));
      }
    }
  }
  return {};
}

// A terminal that sends Alt as the eighth bit (xterm's default, metaSendsEscape false) sends
// Alt-H as 0xE8: "è" (U+00E8) in a UTF-8 locale, the byte 0xE8 in an 8-bit one. The sysop's
// three Alt keys are taken in that form too, so a sysop's own "è", "õ" or "ä" is one of them.
std::string EightBitMetaKey(wint_t character) {
  switch (character) {
    case 0xE8:  // 'h' | 0x80
      return Extended(0x23);
    case 0xF5:  // 'u' | 0x80
      return Extended(0x16);
    case 0xE4:  // 'd' | 0x80
      return Extended(0x20);
    default:
      return {};
  }
}

// xterm's metaSendsEscape, asked for while the console is up so that Alt comes as ESC and a
// letter wherever the terminal can do so; switched off again (xterm's default) on leaving.
constexpr char kMetaSendsEscape[] = "\x1b[?1036h";
constexpr char kMetaSendsEightBit[] = "\x1b[?1036l";

std::string DosKeyForCharacter(wint_t character) {
  if (character == 127 || character == 8) return "\b";  // both forms of Backspace
  if (character < 0x80) return std::string(1, static_cast<char>(character));
  if (auto byte = UnicodeToCp437(static_cast<char32_t>(character))) {
    return std::string(1, static_cast<char>(*byte));
  }
  return {};  // nothing on the PC keyboard types it
}

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

struct TerminalConsole::Impl {
  enum class Request { kNone, kSuspend, kResume, kStop };

  explicit Impl(TerminalFiles f) : files(f) {}

  TerminalFiles files;
  VideoMemory* video = nullptr;
  Keyboard* keyboard = nullptr;
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  int ttyFd = -1;
  termios savedSettings{};
  std::string leave;
  bool unicode = true;
  bool byteKeys = false;  // a single-byte locale: keys read as bytes
  bool manyColours = false;
  std::array<std::array<short, 8>, 16> pairs{};
  short nextPair = 1;
  int wakeRead = -1, wakeWrite = -1;
  int watcher = 0;
  std::function<bool(const std::string&)> keyFilter;
  std::thread thread;

  std::mutex mutex;
  std::condition_variable changed;
  Request request = Request::kNone;
  bool suspended = false;
  bool running = false;
  std::string statusRow;
  bool statusChanged = false;
  bool cropNotice = false;

  // Drawn state, kept by the thread only.
  uint64_t drawnGeneration = 0;
  bool drawnOnce = false;
  std::chrono::steady_clock::time_point lastFrame{};

  void Open();
  void Close();
  void SendMode(const char* sequence);
  enum class Turn { kDraw, kSuspended, kStop };
  void Loop();
  Turn TakeRequest();
  int DrawIfDue();
  void WaitForInput(int waitMs);
  void Ask(Request what);
  void ReadKeys();
  int NextKey(wint_t& key, bool& metaByte);
  void Deliver(const std::string& key);
  void Nudge();
  void Draw();
  void DrawCell(int row, int column, const Cell& cell);
  short PairFor(short foreground, short background);
};

void TerminalConsole::Impl::Open() {
  std::setlocale(LC_CTYPE, "");
  unicode = LocaleIsUtf8();
  byteKeys = MB_CUR_MAX == 1;
  ttyFd = isatty(files.output) ? files.output : files.input;
  if (tcgetattr(ttyFd, &savedSettings) != 0) throw std::runtime_error("the console is no terminal");
  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot start the console");
  }
  wakeRead = wake[0];
  wakeWrite = wake[1];
  terminal_restore::Install();  // before curses, which would catch SIGINT itself otherwise
  in = fdopen(dup(files.input), "r");
  out = fdopen(dup(files.output), "w");
  screen = (in && out) ? newterm(nullptr, out, in) : nullptr;
  if (screen == nullptr) {
    Close();
    throw std::runtime_error("cannot drive the console terminal");
  }
  set_term(screen);
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(kEscapeDelayMs);
  if (has_colors()) {
    start_color();
    manyColours = COLORS >= 16;
  }
  leave = terminal_restore::LeaveSequence() + kMetaSendsEightBit;
  terminal_restore::Arm(ttyFd, savedSettings, leave);
  SendMode(kMetaSendsEscape);
}

// Written straight to the terminal, only where curses has just flushed (or not yet drawn).
void TerminalConsole::Impl::SendMode(const char* sequence) {
  const size_t length = std::strlen(sequence);
  for (size_t done = 0; done < length;) {
    const ssize_t n = write(files.output, sequence + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void TerminalConsole::Impl::Close() {
  terminal_restore::Disarm();
  if (screen) {
    if (!isendwin()) endwin();
    delscreen(screen);
    screen = nullptr;
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  in = out = nullptr;
  if (wakeRead >= 0) close(wakeRead);
  if (wakeWrite >= 0) close(wakeWrite);
  wakeRead = wakeWrite = -1;
  terminal_restore::Uninstall();
}

void TerminalConsole::Impl::Ask(Request what) {
  std::unique_lock lock(mutex);
  if (!running) return;
  request = what;
  Nudge();
  changed.notify_all();
  changed.wait(lock, [&] { return request == Request::kNone; });
}

void TerminalConsole::Impl::Nudge() {
  const char nudge = 1;
  [[maybe_unused]] ssize_t n = write(wakeWrite, &nudge, 1);
}

void TerminalConsole::Impl::Loop() {
  for (;;) {
    const Turn turn = TakeRequest();
    if (turn == Turn::kStop) return;
    if (turn == Turn::kSuspended) continue;
    WaitForInput(DrawIfDue());
  }
}

// Carries out what another thread asked (stop, suspend, resume) and tells it so; a suspended
// console waits here for the next request.
TerminalConsole::Impl::Turn TerminalConsole::Impl::TakeRequest() {
  std::unique_lock lock(mutex);
  if (suspended) {
    changed.wait(lock, [&] { return request != Request::kNone; });
  }
  const Request now = request;
  if (now == Request::kStop) {
    endwin();
    SendMode(kMetaSendsEightBit);
    request = Request::kNone;
    changed.notify_all();
    return Turn::kStop;
  }
  if (now == Request::kSuspend && !suspended) {
    endwin();
    SendMode(kMetaSendsEightBit);
    terminal_restore::Disarm();
    suspended = true;
  } else if (now == Request::kResume && suspended) {
    terminal_restore::Arm(ttyFd, savedSettings, leave);
    wrefresh(stdscr);  // back into full-screen mode
    SendMode(kMetaSendsEscape);
    clearok(curscr, TRUE);
    drawnOnce = false;
    suspended = false;
  }
  if (now != Request::kNone) {
    request = Request::kNone;
    changed.notify_all();
  }
  return suspended ? Turn::kSuspended : Turn::kDraw;
}

// Drawn when the screen changed, at most one frame an interval. Answers how long the thread may
// sleep (ms, -1 until a change, a key or a request wakes it).
int TerminalConsole::Impl::DrawIfDue() {
  bool statusDirty = false;
  {
    std::lock_guard lock(mutex);
    statusDirty = statusChanged;
  }
  auto now = std::chrono::steady_clock::now();
  bool dirty = !drawnOnce || statusDirty || video->Generation() != drawnGeneration;
  if (dirty && now - lastFrame >= kFrameInterval) {
    Draw();
    dirty = false;
  }
  if (!dirty && video->Arm(watcher, drawnGeneration)) dirty = true;
  if (!dirty) return -1;
  now = std::chrono::steady_clock::now();
  const auto left = kFrameInterval - (now - lastFrame);
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
}

void TerminalConsole::Impl::WaitForInput(int waitMs) {
  pollfd watched[2] = {{files.input, POLLIN, 0}, {wakeRead, POLLIN, 0}};
  poll(watched, 2, waitMs);
  if (watched[1].revents & POLLIN) {
    char drain[64];
    [[maybe_unused]] ssize_t n = read(wakeRead, drain, sizeof drain);
  }
  if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) ReadKeys();
}

// One key from curses: KEY_CODE_YES and a curses key code, OK and a character, or ERR. In a
// single-byte locale the key is read as a byte, since curses would drop a byte the locale
// does not know (any byte over 127 in the C locale) and the eighth bit may be Alt.
int TerminalConsole::Impl::NextKey(wint_t& key, bool& metaByte) {
  metaByte = false;
  if (!byteKeys) return wget_wch(stdscr, &key);
  const int code = wgetch(stdscr);
  if (code == ERR) return ERR;
  key = static_cast<wint_t>(code);
  if (code >= KEY_MIN) return KEY_CODE_YES;
  metaByte = !EightBitMetaKey(key).empty();
  const wint_t character = btowc(code);
  if (!metaByte && character != WEOF) key = character;  // else the byte as Latin-1 reads it
  return OK;
}

void TerminalConsole::Impl::ReadKeys() {
  wint_t key = 0;
  bool metaByte = false;
  for (;;) {
    const int kind = NextKey(key, metaByte);
    if (kind == ERR) return;
    if (kind == KEY_CODE_YES) {
      if (key == KEY_RESIZE) {
        drawnOnce = false;
        continue;
      }
      std::string dos = DosKeyForCode(static_cast<int>(key));
      if (!dos.empty()) Deliver(dos);
      continue;
    }
    if (key == 27) {
      // ESC with a letter right behind it in the same read is Alt and that letter.
      wint_t next = 0;
      bool nextMeta = false;
      const int nextKind = NextKey(next, nextMeta);
      if (nextKind == OK) {
        std::string alt = AltKeyFor(next);
        if (!alt.empty()) {
          Deliver(alt);
          continue;
        }
        Deliver("\x1b");
        std::string dos = nextMeta ? EightBitMetaKey(next) : DosKeyForCharacter(next);
        if (!dos.empty()) Deliver(dos);
        continue;
      }
      if (nextKind == KEY_CODE_YES) ungetch(static_cast<int>(next));  // rare: for the next pass
    }
    std::string meta = EightBitMetaKey(key);
    std::string dos = meta.empty() ? DosKeyForCharacter(key) : meta;
    if (!dos.empty()) Deliver(dos);
  }
}

void TerminalConsole::Impl::Deliver(const std::string& key) {
  if (keyFilter && keyFilter(key)) return;
  keyboard->Push(key);
}

short TerminalConsole::Impl::PairFor(short foreground, short background) {
  short& pair = pairs[foreground][background];
  if (pair == 0 && nextPair < COLOR_PAIRS) {
    pair = nextPair++;
    init_pair(pair, foreground, background);
  }
  return pair;
}

void TerminalConsole::Impl::DrawCell(int row, int column, const Cell& cell) {
  attr_t attributes = cell.blink ? A_BLINK : A_NORMAL;
  short foreground = kCursesColour[cell.foreground & 7];
  const short background = kCursesColour[cell.background & 7];
  const bool bright = cell.foreground >= 8;
  if (bright && manyColours) foreground = static_cast<short>(foreground + 8);
  if (bright && !manyColours) attributes |= A_BOLD;
  uint8_t ch = cell.ch;
  // Text in its own background colour cannot be seen; a blank needs no pair of its own.
  if (foreground == background && !(bright && !manyColours)) {
    ch = ' ';
    foreground = background == COLOR_WHITE ? COLOR_BLACK : COLOR_WHITE;
  }
  short pair = has_colors() ? PairFor(foreground, background) : 0;
  if (!has_colors() && cell.background != 0) attributes |= A_REVERSE;
  wchar_t glyph[2] = {
      unicode ? static_cast<wchar_t>(Cp437ToUnicode(ch)) : static_cast<wchar_t>(Cp437ToAscii(ch)),
      L'\0'};
  cchar_t drawn;
  setcchar(&drawn, glyph, attributes, pair, nullptr);
  mvwadd_wch(stdscr, row, column, &drawn);
}

void TerminalConsole::Impl::Draw() {
  const ScreenImage image = video->Snapshot(drawnGeneration);
  const int rows = std::min(kScreenRows, getmaxy(stdscr));
  const int columns = std::min(kScreenColumns, getmaxx(stdscr));
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      DrawCell(row, column, image.cells[row][column]);
    }
  }
  const int height = getmaxy(stdscr), width = getmaxx(stdscr);
  const bool cut = cropNotice && (height < kScreenRows || width < kScreenColumns);
  std::string text;
  {
    std::lock_guard lock(mutex);
    text = statusRow;
    statusChanged = false;
  }
  if (height > kScreenRows || cut) {
    if (cut) {
      text = " " + std::to_string(width) + "x" + std::to_string(height) +
             " terminal, smaller than 80x25: cut |" + text;
    }
    text.resize(static_cast<size_t>(columns), ' ');
    const int at = height > kScreenRows ? kScreenRows : height - 1;
    for (int column = 0; column < columns; ++column) {
      Cell cell;
      cell.ch = static_cast<uint8_t>(text[static_cast<size_t>(column)]);
      cell.foreground = 0;
      cell.background = 7;  // black on grey: plainly not part of the PC's screen
      DrawCell(at, column, cell);
    }
  }
  wmove(stdscr, std::min(image.cursorRow, rows) - 1, std::min(image.cursorColumn, columns) - 1);
  wnoutrefresh(stdscr);
  doupdate();
  drawnOnce = true;
  lastFrame = std::chrono::steady_clock::now();
}

TerminalConsole::TerminalConsole(TerminalFiles files) : impl_(std::make_unique<Impl>(files)) {}

TerminalConsole::~TerminalConsole() { Stop(); }

void TerminalConsole::Start(VideoMemory& video, Keyboard& keyboard) {
  if (impl_->running) return;
  impl_->video = &video;
  impl_->keyboard = &keyboard;
  impl_->Open();
  Impl* impl = impl_.get();
  impl_->watcher = video.AddWatcher([impl] { impl->Nudge(); });
  impl_->suspended = false;
  impl_->request = Impl::Request::kNone;
  impl_->running = true;
  impl_->thread = std::thread([impl = impl_.get()] { impl->Loop(); });
}

void TerminalConsole::SetKeyFilter(std::function<bool(const std::string& key)> filter) {
  impl_->keyFilter = std::move(filter);
}

void TerminalConsole::SetCropNotice(bool on) { impl_->cropNotice = on; }

void TerminalConsole::SetStatusRow(const std::string& text) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->statusRow == text) return;
  impl_->statusRow = text;
  impl_->statusChanged = true;
  if (impl_->running) impl_->Nudge();
}

void TerminalConsole::Suspend() { impl_->Ask(Impl::Request::kSuspend); }

void TerminalConsole::Resume() { impl_->Ask(Impl::Request::kResume); }

void TerminalConsole::Stop() {
  if (!impl_->running) return;
  impl_->Ask(Impl::Request::kStop);
  impl_->thread.join();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->running = false;
  }
  impl_->video->RemoveWatcher(impl_->watcher);
  impl_->Close();
}

}  // namespace brenvix
