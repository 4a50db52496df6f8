#include "term/remote.h"

namespace brenvix {

namespace {
// Indexed by the ColorNumber's remainder after division by 8: the PC palette order
// (black, blue, green, cyan, red, magenta, brown, white) against ANSI's (black, red, green, ...).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
}  // namespace

int ForegroundCode(int colorNumber) { return 30 + kAnsiColour[((colorNumber % 8) + 8) % 8]; }

Text BuildForeground(int colorNumber) {
  return Csi + PlainDigits(ForegroundCode(colorNumber)) + ";";
}

Text BuildBackground(int colorNumber) {
  return PlainDigits(ForegroundCode(colorNumber) + 10) + "m";
}

Text PlainDigits(double number) {
  return TextMid(NumberToText(static_cast<float>(number)), 2, kMaxTextLength);
}

Text CursorSeq(int row, int column) {
  return Csi + PlainDigits(row) + ";" + PlainDigits(column) + "f";
}

float CentreColumn(const Text& text) { return 40.0f - static_cast<float>(text.size()) / 2.0f; }

int CentredColumn(const Text& text) { return RoundToWhole(CentreColumn(text)); }

void SendRemote(Visit& v, const Text& text) { ComPutString(v.com, text); }

}  // namespace brenvix
