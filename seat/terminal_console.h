#pragma once
// The sysop's screen and keyboard: draws the PC's video memory on the real terminal with curses
// and turns the terminal's keys into PC key codes. Only this class writes to the terminal; every
// cell is drawn as its glyph, so no byte of a caller or of a file reaches the terminal raw.
#include <functional>
#include <memory>
#include <string>

#include "pc/keyboard.h"
#include "pc/video.h"

namespace brenvix {

struct TerminalFiles {
  int input = 0;   // the terminal's keyboard side
  int output = 1;  // the terminal's screen side
};

class TerminalConsole {
 public:
  explicit TerminalConsole(TerminalFiles files = {});
  ~TerminalConsole();
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  // Takes over the terminal and starts drawing and reading keys on a thread of its own.
  // Throws std::runtime_error when the terminal cannot be used.
  void Start(VideoMemory& video, Keyboard& keyboard);
  // Set before Start: sees every key first (a PC key code); true takes it away from the keyboard.
  // Runs on the console's thread.
  void SetKeyFilter(std::function<bool(const std::string& key)> filter);
  // The sysop's own row under the PC's 25 (drawn when the terminal has a 26th row). Any thread.
  void SetStatusRow(const std::string& text);
  // Set before Start: on a terminal smaller than 80x25 the status row says the screen is cut,
  // on the terminal's last row when there is no 26th.
  void SetCropNotice(bool on);
  // Gives the terminal back as it was (for a launched program) and stops reading keys; returns
  // once that is done.
  void Suspend();
  // Takes the terminal again and redraws it whole.
  void Resume();
  // Gives the terminal back for good. Also done by the destructor, and on SIGINT, SIGTERM and
  // SIGHUP (the terminal is restored, then the signal goes on as before).
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenvix
