#pragma once
// The local console's operations over the PC's video memory, and the ANSI.SYS-style
// interpreter that "type" runs over the same screen.
#include <cstdint>
#include <memory>
#include <string>

#include "pc/video.h"
#include "text/text.h"

namespace brenvix {

class LocalConsole {
 public:
  explicit LocalConsole(VideoMemory& video);

  void Clear();                               // current background, cursor to 1,1
  void Color(int color, int background = 0);  // ColorNumber 0-31 (16-31 blink), background 0-7
  void Locate(int row, int column);           // "Illegal function call" outside 1-25 / 1-80
  void Print(const Text& text);               // wraps after column 80, then a line end
  void PrintNoNewline(const Text& text);
  // Console output of the command interpreter (messages, ECHO): plain text with CR/LF,
  // scrolling the whole screen like DOS does.
  void WriteDosText(const std::string& bytes);

 private:
  void Write(const Text& text, bool lineEnd);
  Cell Pen(uint8_t ch) const;

  VideoMemory& video_;
  uint8_t foreground_ = 7;
  uint8_t background_ = 0;
  bool blink_ = false;
  // A text that ends in column 80 leaves the cursor past the end: the next character or line
  // end moves to the next row first. Only valid while nobody else has touched the screen.
  bool wrapPending_ = false;
  uint64_t pendingGeneration_ = 0;
};

// Carries out a screen file's bytes on the video memory: cursor, colours, clearing,
// wrap at column 80 and scrolling the whole screen. A byte 1A ends the file.
class AnsiInterpreter {
 public:
  explicit AnsiInterpreter(VideoMemory& video);
  ~AnsiInterpreter();
  // Colours, saved cursor and a sequence cut off at the end carry over to the next call.
  void Type(const std::string& bytes);

 private:
  struct State;
  VideoMemory& video_;
  std::unique_ptr<State> state_;
};

}  // namespace brenvix
