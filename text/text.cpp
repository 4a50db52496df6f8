/*
 * Joins, rounds, compares and slices texts as raw bytes, independent of locale. Arguments outside
 * their range raise RunError instead of being clamped, while a count reaching past the end of a
 * text just yields what is there.
 */
#include "text/text.h"

#include <new>

#include "text/run_error.h"

namespace brenvix {

void AppendText(Text& a, const Text& b) {
  // Checked before appending, so a refused join leaves a unchanged; exactly 32767 bytes still
  // fits.
  if (a.size() + b.size() > kMaxTextLength) throw RunError(error_text::kIllegalFunctionCall);
  try {
    a += b;
  } catch (const std::bad_alloc&) {
    throw RunError(error_text::kOutOfStringSpace);
  }
}

Text JoinText(const Text& a, const Text& b) {
  Text joined = a;
  AppendText(joined, b);
  return joined;
}

int16_t RoundToWhole(double number) {
  // Out of the 16-bit range, or not a number at all, there is no whole number to give.
  if (!(number > -32768.5 && number < 32767.5)) throw RunError(error_text::kOverflow);
  // The cast drops the fraction and relies on the range check above, since converting an
  // unrepresentable double is undefined.
  const auto whole = static_cast<long>(number < 0 ? -number : number);
  const double magnitude = number < 0 ? -number : number;
  const double fraction = magnitude - static_cast<double>(whole);
  long rounded = whole;
  // Working on the magnitude treats both signs alike: 2.5 stays 2, 3.5 becomes 4, -2.5 gives -2.
  if (fraction > 0.5 || (fraction == 0.5 && whole % 2 == 1)) ++rounded;
  if (number < 0) rounded = -rounded;
  if (rounded > 32767 || rounded < -32768) throw RunError(error_text::kOverflow);
  return static_cast<int16_t>(rounded);
}

Text UpperCase(const Text& text) {
  Text result = text;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

Text LowerCase(const Text& text) {
  Text result = text;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

int CompareText(const Text& a, const Text& b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    // Where char is signed, bytes above 127 would otherwise sort before the letters.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // With equal common bytes the shorter text comes first: "AB" before "ABC".
  return a.size() < b.size() ? -1 : 1;
}

Text TextMid(const Text& text, int start, int count) {
  if (start < 1 || count < 0) throw RunError(error_text::kIllegalFunctionCall);
  const auto from = static_cast<std::size_t>(start - 1);
  // Without this, substr would throw std::out_of_range for a start further past the end.
  if (from >= text.size()) return Text();
  return text.substr(from, static_cast<std::size_t>(count));
}

Text TextLeft(const Text& text, int count) {
  if (count < 0) throw RunError(error_text::kIllegalFunctionCall);
  return text.substr(0, static_cast<std::size_t>(count));
}

Text CharText(int code) {
  if (code < 0 || code > 255) throw RunError(error_text::kIllegalFunctionCall);
  return Text(1, static_cast<char>(code));
}

}  // namespace brenvix
