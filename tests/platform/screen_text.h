#pragma once
// Reading a screen image back as text, for the console and ANSI tests.
#include <string>

#include "pc/video.h"

namespace brenvix {

inline std::string RowText(const ScreenImage& image, int row) {
  std::string text;
  for (const Cell& cell : image.cells[row - 1]) text += static_cast<char>(cell.ch);
  return text;
}

inline std::string Padded(const std::string& text) {
  return text + std::string(80 - text.size(), ' ');
}

struct Cursor {
  int row, column;
  bool operator==(const Cursor&) const = default;
};
inline Cursor CursorOf(const ScreenImage& image) { return {image.cursorRow, image.cursorColumn}; }

}  // namespace brenvix
