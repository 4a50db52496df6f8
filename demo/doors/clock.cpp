// The node's clock in large digits, ticking once a second until the caller presses a key.
// Started as: clock SPEED PORT
#include <ctime>
#include <string>

#include "door_io.h"

using namespace demo_door;

namespace {

constexpr int kDigitColour = 11, kTextColour = 7, kDateColour = 14;
constexpr int kTop = 8;

// Digits four dots wide and six tall, drawn with half blocks on three text rows.
const char* const kGlyphs[11][6] = {
    {"XXXX", "X..X", "X..X", "X..X", "X..X", "XXXX"},  // 0
    {"..X.", ".XX.", "..X.", "..X.", "..X.", ".XXX"},  // 1
    {"XXXX", "...X", "XXXX", "X...", "X...", "XXXX"},  // 2
    {"XXXX", "...X", ".XXX", "...X", "...X", "XXXX"},  // 3
    {"X..X", "X..X", "XXXX", "...X", "...X", "...X"},  // 4
    {"XXXX", "X...", "XXXX", "...X", "...X", "XXXX"},  // 5
    {"XXXX", "X...", "XXXX", "X..X", "X..X", "XXXX"},  // 6
    {"XXXX", "...X", "..X.", ".X..", ".X..", ".X.."},  // 7
    {"XXXX", "X..X", "XXXX", "X..X", "X..X", "XXXX"},  // 8
    {"XXXX", "X..X", "XXXX", "...X", "...X", "XXXX"},  // 9
    {"....", ".X..", "....", "....", ".X..", "...."},  // :
};

std::string BigText(const std::string& text, int row, int column) {
  std::string out;
  for (int textRow = 0; textRow < 3; ++textRow) {
    out += At(row + textRow, column);
    for (char ch : text) {
      const char* const* glyph = kGlyphs[ch == ':' ? 10 : ch - '0'];
      for (int dot = 0; dot < 4; ++dot) {
        bool upper = glyph[2 * textRow][dot] == 'X', lower = glyph[2 * textRow + 1][dot] == 'X';
        out += upper && lower ? '\xDB' : upper ? '\xDF' : lower ? '\xDC' : ' ';
      }
      out += ' ';
    }
  }
  return out;
}

std::string Stamp(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

int main() {
  CallerLine line;
  line.Send(Clear() + At(kTop - 3, 33) + Colour(15) + "T H E   C L O C K" + At(kTop + 6, 26) +
            Colour(kTextColour) + "Press any key to return to the menu");
  std::string shown;
  for (;;) {
    std::string time = Stamp("%H:%M:%S");
    if (time != shown) {
      // 8 characters of 5 columns each, centred on the 80 columns.
      line.Send(Colour(kDigitColour) + BigText(time, kTop, 21) + At(kTop + 4, 30) +
                Colour(kDateColour) + Stamp("%A, %d %B %Y") + "   ");
      shown = time;
    }
    int key = line.ReadByte(250);
    if (key == kLineGone) return 0;
    if (key != kNoByte) break;
  }
  line.Send(Clear());
  return 0;
}
