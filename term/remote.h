#pragma once
// The caller's side of every screen: ANSI control texts, the colour mapping from local
// ColorNumbers, cursor texts and the centring rule both sides share.
#include "text/text.h"
#include "visit/context.h"

namespace brenvix {

inline const Text Csi = "\x1b[";
inline const Text ClearSeq = "\x1b[2J";
inline const Text CrLf = "\r\n";

// The ANSI foreground code (30-37) of a ColorNumber 0-31; brightness and blink are not carried.
int ForegroundCode(int colorNumber);
Text BuildForeground(int colorNumber);  // Csi, the code, ";" — completed by "40m"
Text BuildBackground(int colorNumber);  // the background code and "m"
// A whole number's plain digits: its text without the sign character.
Text PlainDigits(double number);
Text CursorSeq(int row, int column);
// 40 less half the text's length, in single precision (a half column for odd lengths).
float CentreColumn(const Text& text);
// The column both sides place a centred text at.
int CentredColumn(const Text& text);

// One text to the caller, as one ComPutString.
void SendRemote(Visit& v, const Text& text);

}  // namespace brenvix
