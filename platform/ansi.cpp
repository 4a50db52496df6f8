// ANSI.SYS as "type" meets it: the cursor wraps as soon as column 80 is written, and a line
// feed on row 25 scrolls the whole screen.
#include <algorithm>
#include <cstdint>

#include "platform/ansi_parser.h"
#include "platform/console.h"
#include "platform/screen_ops.h"
#include "platform/teletype.h"

namespace brenvix {

namespace {

// ANSI colour order (black red green yellow blue magenta cyan white) in PC palette numbers.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// Lives as long as the interpreter, so colours, wrap, the saved position and a half-read sequence
// carry over from one Type call to the next. The attribute flags are stored apart and combined
// only in Pen, so turning on reverse or bold never overwrites the chosen colours.
struct AnsiInterpreter::State {
  AnsiParser parser;
  uint8_t foreground = 7;  // PC palette 0-7; bold adds 8
  uint8_t background = 0;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool concealed = false;
  bool wrap = true;
  int savedRow = 1;
  int savedColumn = 1;

  // Bold is added after the swap, so it brightens whichever colour ends up in front and the
  // background stays within 0-7. With foreground 4, background 1, reverse and bold, the cell gets
  // foreground 9 on background 4.
  Cell Pen(uint8_t ch) const {
    uint8_t fore = reverse ? background : foreground;
    uint8_t back = reverse ? foreground : background;
    if (concealed) fore = back;
    if (bold) fore |= 8;
    return Cell{ch, fore, back, blink};
  }
  Cell Blank() const {
    Cell pen = Pen(' ');
    return screen::Blank(pen.foreground, pen.background);
  }

  screen::Teletype Tty() const { return {Pen(' '), Blank(), wrap}; }

  // The teletype gets the byte first, and its true answer means the byte is dealt with. Of the
  // rest, BEL and NUL leave the screen untouched.
  void Control(ScreenImage& image, uint8_t byte) const {
    if (screen::TeletypeControl(image, Tty(), byte)) return;
    if (byte == '\a' || byte == 0) return;
    screen::TeletypePut(image, Tty(), byte);  // the other control bytes have glyphs of their own
  }

  // Modes 0 and 1 both include the cursor's own cell. Only mode 2 on the whole screen moves the
  // cursor; an unknown mode changes nothing.
  void Erase(ScreenImage& image, int mode, bool wholeScreen) const {
    const Cell blank = Blank();
    const int row = image.cursorRow;
    const int column = image.cursorColumn;
    if (mode == 0) {
      screen::FillRow(image, row, column, kScreenColumns, blank);
      if (wholeScreen) {
        for (int r = row + 1; r <= kScreenRows; ++r)
          screen::FillRow(image, r, 1, kScreenColumns, blank);
      }
    } else if (mode == 1) {
      screen::FillRow(image, row, 1, column, blank);
      if (wholeScreen) {
        for (int r = 1; r < row; ++r) screen::FillRow(image, r, 1, kScreenColumns, blank);
      }
    } else if (mode == 2) {
      if (wholeScreen) {
        screen::Fill(image, blank);
        image.cursorRow = 1;
        image.cursorColumn = 1;
      } else {
        screen::FillRow(image, row, 1, kScreenColumns, blank);
      }
    }
  }

  void SetGraphics(const AnsiSequence& s) {
    // A bare ESC[m has no parameters, yet must still run once, as code 0.
    const int count = std::max(s.count, 1);
    for (int n = 0; n < count; ++n) {
      const int code = s.ValueOr(n, 0);
      if (code == 0) {
        foreground = 7;
        background = 0;
        bold = blink = reverse = concealed = false;
      } else if (code == 1) {
        bold = true;
      } else if (code == 5) {
        blink = true;
      } else if (code == 7) {
        reverse = true;
      } else if (code == 8) {
        concealed = true;
      } else if (code >= 30 && code <= 37) {
        foreground = kPcColour[code - 30];
      } else if (code >= 40 && code <= 47) {
        background = kPcColour[code - 40];
      } else if (code == 38 || code == 48) {
        // Extended colours of later terminals: skip their values so none reads as blink.
        const int kind = s.ValueOr(n + 1, 0);
        // The loop's own ++n steps past the last value skipped: in 38;5;5 n goes from 0 to 2, then
        // to 3, so the final 5 never sets blink.
        if (kind == 5) n += 2;
        if (kind == 2) n += 4;
      }
    }
  }

  void Sequence(ScreenImage& image, const AnsiSequence& s) {
    if (s.malformed) return;
    if (s.marker != 0 || s.intermediate) {
      // Line wrap on and off (ESC[?7h, ESC[=7l); other modes mean nothing on a text screen.
      if ((s.marker == '?' || s.marker == '=') && !s.intermediate && s.ValueOr(0, 0) == 7) {
        if (s.final == 'h') wrap = true;
        if (s.final == 'l') wrap = false;
      }
      return;
    }
    int& row = image.cursorRow;
    int& column = image.cursorColumn;
    switch (s.final) {
      case 'H':
      case 'f':
        // A missing or zero coordinate becomes 1 and a large one stops at the edge: ESC[99;0H goes
        // to row 25, column 1.
        row = std::clamp(s.CountOr(0, 1), 1, kScreenRows);
        column = std::clamp(s.CountOr(1, 1), 1, kScreenColumns);
        break;
      case 'A':
        row = std::max(1, row - s.CountOr(0, 1));
        break;
      case 'B':
        row = std::min(kScreenRows, row + s.CountOr(0, 1));
        break;
      case 'C':
        column = std::min(kScreenColumns, column + s.CountOr(0, 1));
        break;
      case 'D':
        column = std::max(1, column - s.CountOr(0, 1));
        break;
      case 'J':
        // ValueOr, not CountOr, since 0 is a real mode here and also the default.
        Erase(image, s.ValueOr(0, 0), true);
        break;
      case 'K':
        Erase(image, s.ValueOr(0, 0), false);
        break;
      case 'm':
        SetGraphics(s);
        break;
      case 's':
        savedRow = row;
        savedColumn = column;
        break;
      case 'u':
        // Without an earlier save this goes to row 1, column 1.
        row = savedRow;
        column = savedColumn;
        break;
      default:
        break;  // reports, scroll regions and the like: nothing to do
    }
  }
};

AnsiInterpreter::AnsiInterpreter(VideoMemory& video)
    : video_(video), state_(std::make_unique<State>()) {}

// Defined here, where State is complete, as unique_ptr needs that to delete it.
AnsiInterpreter::~AnsiInterpreter() = default;

// The whole string is one Update, so the renderer sees a single change and never a half-typed
// string.
void AnsiInterpreter::Type(const std::string& bytes) {
  State& state = *state_;
  video_.Update([&](ScreenImage& image) {
    for (unsigned char byte : bytes) {
      AnsiEvent event = state.parser.Feed(byte);
      switch (event.kind) {
        case AnsiEvent::Kind::kNone:
          break;
        case AnsiEvent::Kind::kGlyph:
          // Tty is built anew for each byte because a sequence earlier in the string may have
          // changed the pen or the wrap mode.
          screen::TeletypePut(image, state.Tty(), event.byte);
          break;
        case AnsiEvent::Kind::kControl:
          state.Control(image, event.byte);
          break;
        case AnsiEvent::Kind::kSequence:
          state.Sequence(image, event.sequence);
          break;
        case AnsiEvent::Kind::kEnd:
          state.parser.Reset();
          // Leaves only the lambda: the rest of the string is dropped, while Update still counts
          // the change. Colours and cursor stay as they are.
          return;
      }
    }
  });
}

}  // namespace brenvix
