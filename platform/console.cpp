// The local console as the program's BASIC runtime drew it: row 25 is a protected line that
// never scrolls, so the scrolling region is rows 1-24.
#include "platform/console.h"

#include <cstdint>

#include "platform/screen_ops.h"
#include "platform/teletype.h"
#include "text/run_error.h"

namespace brenvix {

namespace {

constexpr int kLastScrollingRow = 24;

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
  // DOS always wraps: a message's cursor never stays in column 80.
  const screen::Teletype tty{
      .pen = screen::Blank(7, 0), .blank = screen::Blank(7, 0), .wrap = true};
  video_.Update([&](ScreenImage& image) {
    for (unsigned char ch : bytes) {
      if (screen::TeletypeControl(image, tty, ch) || ch == '\a') continue;
      screen::TeletypePut(image, tty, ch);
    }
  });
  wrapPending_ = false;
}

}  // namespace brenvix
