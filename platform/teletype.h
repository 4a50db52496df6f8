#pragma once
// The teletype under the console's two writers of free text, the command interpreter's messages
// and the screen files "type" carries out: a glyph at the cursor, and CR, LF, BS and TAB. A line
// feed on row 25 scrolls the whole screen, as DOS does; the program's own prints keep row 25
// standing, which is LocalConsole's rule and not this.
#include <cstdint>

#include "pc/video.h"

namespace brenvix::screen {

struct Teletype {
  Cell pen;    // a glyph's colours, and those of the blanks a TAB writes
  Cell blank;  // what a row scrolled in at the bottom is filled with
  // A glyph in column 80 sends the cursor to the next row. Without it (ANSI's ESC[?7l) the
  // cursor stays in column 80 and the next glyph overwrites that cell.
  bool wrap = true;
};

void TeletypeLineFeed(ScreenImage& image, const Teletype& tty);
void TeletypePut(ScreenImage& image, const Teletype& tty, uint8_t ch);
// CR, LF, BS and TAB carried out (true); any other byte is the caller's to handle.
bool TeletypeControl(ScreenImage& image, const Teletype& tty, uint8_t byte);

}  // namespace brenvix::screen
