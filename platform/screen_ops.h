#pragma once
// Small cell operations shared by the local console and the ANSI interpreter.
#include "pc/video.h"

namespace brenvix::screen {

inline Cell Blank(uint8_t foreground, uint8_t background) {
  return Cell{' ', foreground, background, false};
}

// Rows first..last (1-based, inclusive) move up by one; the last row becomes blank.
inline void ScrollUp(ScreenImage& image, int first, int last, const Cell& blank) {
  for (int row = first; row < last; ++row) image.cells[row - 1] = image.cells[row];
  image.cells[last - 1].fill(blank);
}

inline void Fill(ScreenImage& image, const Cell& blank) {
  for (auto& row : image.cells) row.fill(blank);
}

// Cells of one row from column first to last (1-based, inclusive).
inline void FillRow(ScreenImage& image, int row, int first, int last, const Cell& blank) {
  for (int column = first; column <= last; ++column) image.cells[row - 1][column - 1] = blank;
}

}  // namespace brenvix::screen
