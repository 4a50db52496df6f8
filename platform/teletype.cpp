#include "platform/teletype.h"

#include "platform/screen_ops.h"

namespace brenvix::screen {

namespace {

constexpr int kTabWidth = 8;

}  // namespace

void TeletypeLineFeed(ScreenImage& image, const Teletype& tty) {
  if (image.cursorRow == kScreenRows) {
    ScrollUp(image, 1, kScreenRows, tty.blank);
  } else {
    ++image.cursorRow;
  }
}

void TeletypePut(ScreenImage& image, const Teletype& tty, uint8_t ch) {
  Cell cell = tty.pen;
  cell.ch = ch;
  image.cells[image.cursorRow - 1][image.cursorColumn - 1] = cell;
  if (image.cursorColumn < kScreenColumns) {
    ++image.cursorColumn;
  } else if (tty.wrap) {
    image.cursorColumn = 1;
    TeletypeLineFeed(image, tty);
  }
}

bool TeletypeControl(ScreenImage& image, const Teletype& tty, uint8_t byte) {
  switch (byte) {
    case '\r':
      image.cursorColumn = 1;
      return true;
    case '\n':
      TeletypeLineFeed(image, tty);
      return true;
    case '\b':
      if (image.cursorColumn > 1) --image.cursorColumn;
      return true;
    case '\t':
      // As DOS expands it: blanks up to the next tab stop, at least one. A cursor held in
      // column 80 (no wrap) has no stop to reach: the tab ends there.
      do {
        TeletypePut(image, tty, ' ');
      } while ((image.cursorColumn - 1) % kTabWidth != 0 &&
               !(image.cursorColumn == kScreenColumns && !tty.wrap));
      return true;
    default:
      return false;
  }
}

}  // namespace brenvix::screen
