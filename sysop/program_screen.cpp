/*
 * Keeps a PC text screen for a program's CP437 and ANSI output. Feed recodes the high bytes as
 * UTF-8 and writes them to a libvterm terminal, which holds the screen, colours and cursor between
 * calls. Image reads that state back and translates it cell by cell; Reset clears it for the next
 * program.
 */
#include "sysop/program_screen.h"

#include <vterm.h>

#include "pc/cp437.h"

namespace brenvix {

namespace {

// ANSI colour order (black red green yellow blue magenta cyan white) in the PC's palette.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Indexes 0-15 have their red and blue bits swapped and keep bit 3 as brightness: 9 gives 4 | 8 =
// 12. Higher indexes take the fallback. RGB is cut to one bit a channel: 128,128,0 gives 4 | 2 =
// 6.
uint8_t PcColour(const VTermColor& colour, uint8_t fallback) {
  if (VTERM_COLOR_IS_INDEXED(&colour)) {
    const uint8_t index = colour.indexed.idx;
    if (index < 16) return static_cast<uint8_t>(kPcColour[index & 7] | (index & 8));
    return fallback;
  }
  const auto& rgb = colour.rgb;
  const int bright = (rgb.red > 0xC0 || rgb.green > 0xC0 || rgb.blue > 0xC0) ? 8 : 0;
  return static_cast<uint8_t>((rgb.red > 0x40 ? 4 : 0) | (rgb.green > 0x40 ? 2 : 0) |
                              (rgb.blue > 0x40 ? 1 : 0) | bright);
}

Cell PcCell(const VTermScreenCell& cell) {
  Cell out;
  const char32_t character = cell.chars[0];
  if (character != 0) out.ch = UnicodeToCp437(character).value_or('?');
  uint8_t foreground = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? 7 : PcColour(cell.fg, 7);
  uint8_t background = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0 : PcColour(cell.bg, 0);
  // Swapped before the masks below, so a bright foreground loses its bright bit as a background:
  // 12 on 0 becomes 0 on 4.
  if (cell.attrs.reverse) std::swap(foreground, background);
  out.foreground = foreground & 0x0F;
  out.background = background & 0x07;
  out.blink = cell.attrs.blink != 0;
  return out;
}

// The terminal's answers to the program's queries go nowhere: the caller's own terminal gives
// them.
void Discard(const char*, size_t, void*) {}

}  // namespace

struct ProgramScreen::Terminal {
  VTerm* vterm = nullptr;
  VTermScreen* screen = nullptr;
};

ProgramScreen::ProgramScreen() : terminal_(std::make_unique<Terminal>()) {
  terminal_->vterm = vterm_new(kScreenRows, kScreenColumns);
  vterm_set_utf8(terminal_->vterm, 1);
  vterm_output_set_callback(terminal_->vterm, Discard, nullptr);
  // Bold text in colours 0-7 comes back as 8-15, which PcColour turns into the PC's bright bit.
  vterm_state_set_bold_highbright(vterm_obtain_state(terminal_->vterm), 1);
  terminal_->screen = vterm_obtain_screen(terminal_->vterm);
  vterm_screen_reset(terminal_->screen, 1);
}

// The screen belongs to the vterm and is freed with it.
ProgramScreen::~ProgramScreen() { vterm_free(terminal_->vterm); }

void ProgramScreen::Reset() { vterm_screen_reset(terminal_->screen, 1); }

void ProgramScreen::Feed(const std::string& bytes) {
  // The PC's glyphs above 7F as the characters they show; controls stay controls.
  std::string text;
  text.reserve(bytes.size());
  for (char byte : bytes) {
    const auto value = static_cast<uint8_t>(byte);
    if (value < 0x80) {
      text += byte;
    } else {
      text += Cp437ToUtf8(value);
    }
  }
  vterm_input_write(terminal_->vterm, text.data(), text.size());
}

ScreenImage ProgramScreen::Image() const {
  ScreenImage image;
  for (int row = 0; row < kScreenRows; ++row) {
    for (int column = 0; column < kScreenColumns; ++column) {
      VTermScreenCell cell{};
      if (vterm_screen_get_cell(terminal_->screen, VTermPos{row, column}, &cell) != 0) {
        image.cells[row][column] = PcCell(cell);
      }
    }
  }
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(terminal_->vterm), &cursor);
  // libvterm counts from 0, the image from 1: row 24 becomes 25.
  image.cursorRow = std::min(std::max(cursor.row + 1, 1), kScreenRows);
  image.cursorColumn = std::min(std::max(cursor.col + 1, 1), kScreenColumns);
  return image;
}

}  // namespace brenvix
