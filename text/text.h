#pragma once
// Texts and numbers as the program holds them, and the conversions between them.
#include <cstdint>
#include <string>

namespace brenvix {

// A text is a byte string (any byte 0-255), at most kMaxTextLength bytes long.
using Text = std::string;
inline constexpr std::size_t kMaxTextLength = 32767;

// Joins b onto a; a result longer than kMaxTextLength raises "Illegal function call".
void AppendText(Text& a, const Text& b);
Text JoinText(const Text& a, const Text& b);

// Single precision number to text: leading blank or "-", at most 7 significant digits.
Text NumberToText(float number);
// Text to double precision; raises "Overflow" or "Type mismatch" on the rejected forms.
double TextToNumber(const Text& text);
// Nearest whole number, ties to even.
int16_t RoundToWhole(double number);

Text UpperCase(const Text& text);
Text LowerCase(const Text& text);
// Byte-wise unsigned comparison: negative, 0 or positive.
int CompareText(const Text& a, const Text& b);
// 1-based start; start < 1 or count < 0 raises "Illegal function call".
Text TextMid(const Text& text, int start, int count);
Text TextLeft(const Text& text, int count);
// One-byte text; a code outside 0-255 raises "Illegal function call".
Text CharText(int code);

}  // namespace brenvix
