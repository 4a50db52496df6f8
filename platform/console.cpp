// The local console as the program's BASIC runtime drew it: row 25 is a protected line that
// never scrolls, so the scrolling region is rows 1-24.
#include "platform/console.h"

#include <cstdint>

#include "platform/screen_ops.h"
#include "text/run_error.h"

namespace brenvix {

namespace {

constexpr int kLastScrollingRow = 24;
constexpr int kTabWidth = 8;

// The line end of a print: on row 24 or the protected row 25 the scrolling rows move up and
// the cursor lands on row 24.
void PrintLineEnd(ScreenImage& image, const Cell& blank) {
  image.cursorColumn = 1;
  if (image.cursorRow >= kLastScrollingRow) {
    screen::ScrollUp(image, 1, kLastScrollingRow, blank);
    image.cursorRow = kLastScrollingRow;
  } else {
    ++image.cursorRow;
  }
}

// The command interpreter's line feed scrolls the whole screen, as DOS does.
void DosLineFeed(ScreenImage& image, const Cell& blank) {
  if (image.cursorRow == kScreenRows) {
    screen::ScrollUp(image, 1, kScreenRows, blank);
  } else {
    ++image.cursorRow;
  }
}

void DosPut(ScreenImage& image, const Cell& cell) {
  image.cells[image.cursorRow - 1][image.cursorColumn - 1] = cell;
  if (image.cursorColumn < kScreenColumns) {
    ++image.cursorColumn;
  } else {
    image.cursorColumn = 1;
    DosLineFeed(image, screen::Blank(cell.foreground, cell.background));
  }
}

}  // namespace

LocalConsole::LocalConsole(VideoMemory& video) : video_(video) {}

Cell LocalConsole::Pen(uint8_t ch) const { return Cell{ch, foreground_, background_, blink_}; }

void LocalConsole::Clear() {
  const Cell blank = screen::Blank(foreground_, background_);
  video_.Update([&](ScreenImage& image) {
    screen::Fill(image, blank);
    image.cursorRow = 1;
    image.cursorColumn = 1;
  });
  wrapPending_ = false;
}

void LocalConsole::Color(int color, int background) {
  if (color < 0 || color > 31 || background < 0 || background > 7) {
    throw RunError(error_text::kIllegalFunctionCall);
  }
  foreground_ = static_cast<uint8_t>(color & 15);
  blink_ = color >= 16;
  background_ = static_cast<uint8_t>(background);
}

void LocalConsole::Locate(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) {
    throw RunError(error_text::kIllegalFunctionCall);
  }
  video_.Update([&](ScreenImage& image) {
    image.cursorRow = row;
    image.cursorColumn = column;
  });
  wrapPending_ = false;
}

void LocalConsole::Print(const Text& text) { Write(text, true); }

void LocalConsole::PrintNoNewline(const Text& text) { Write(text, false); }

// Every byte is shown as its glyph: a caller's control bytes echoed here must not move the
// sysop's cursor or clear the screen.
void LocalConsole::Write(const Text& text, bool lineEnd) {
  bool pending = wrapPending_ && pendingGeneration_ == video_.Generation();
  const Cell blank = screen::Blank(foreground_, background_);
  video_.Update([&](ScreenImage& image) {
    for (unsigned char ch : text) {
      if (pending) {
        PrintLineEnd(image, blank);
        pending = false;
      }
      image.cells[image.cursorRow - 1][image.cursorColumn - 1] = Pen(ch);
      if (image.cursorColumn == kScreenColumns) {
        pending = true;
      } else {
        ++image.cursorColumn;
      }
    }
    if (lineEnd) {
      PrintLineEnd(image, blank);
      pending = false;
    }
  });
  wrapPending_ = pending;
  pendingGeneration_ = video_.Generation();
}

// Messages of the command interpreter are shown light grey on black, as DOS shows them
// whatever colours the program last chose (it starts with black on black).
void LocalConsole::WriteDosText(const std::string& bytes) {
  const Cell pen{' ', 7, 0, false};
  const Cell blank = screen::Blank(7, 0);
  video_.Update([&](ScreenImage& image) {
    for (unsigned char ch : bytes) {
      switch (ch) {
        case '\r':
          image.cursorColumn = 1;
          break;
        case '\n':
          DosLineFeed(image, blank);
          break;
        case '\b':
          if (image.cursorColumn > 1) --image.cursorColumn;
          break;
        case '\t':
          do {
            DosPut(image, blank);
          } while ((image.cursorColumn - 1) % kTabWidth != 0);
          break;
        case '\a':
          break;
        default: {
          Cell cell = pen;
          cell.ch = ch;
          DosPut(image, cell);
        }
      }
    }
  });
  wrapPending_ = false;
}

}  // namespace brenvix
