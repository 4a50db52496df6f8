// Texts read as numbers: decimal with sign, point and exponent, "&H"/"&O" whole numbers,
// type marks, blanks inside the number ignored, and the first byte that does not fit ends it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/run_error.h"
#include "text/text.h"

namespace brenvix {

namespace {

constexpr std::size_t kWindow = 255;

bool IsIgnored(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// What was read, where reading stopped, and whether it was written as a plain whole number.
struct Reading {
  double value = 0;
  std::size_t end = 0;
  bool wholeOnly = true;
};

// "&H1F", "&O17", "&17": a 32-bit whole number; one whose high half is zero is a 16-bit one.
Reading RadixNumber(const std::string& s) {
  std::size_t at = 1;
  int base = 8;
  if (at < s.size() && (s[at] == 'H' || s[at] == 'h')) {
    base = 16;
    ++at;
  } else if (at < s.size() && (s[at] == 'O' || s[at] == 'o')) {
    ++at;
  }
  uint32_t value = 0;  // longer numbers keep their low 32 bits
  for (; at < s.size() && DigitValue(s[at], base) >= 0; ++at) {
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(DigitValue(s[at], base));
  }
  Reading r;
  r.end = at;
  if ((value & 0xFFFF0000u) == 0) {
    r.value = static_cast<int16_t>(static_cast<uint16_t>(value));
  } else {
    r.value = static_cast<int32_t>(value);
  }
  return r;
}

Reading DecimalNumber(const std::string& s) {
  std::string mantissa;  // sign, digits and point, for strtod
  bool anyDigit = false, point = false, exponentSeen = false, wholeOnly = true;
  long exponent = 0;
  int exponentSign = 1;
  bool exponentSignAllowed = false;
  std::size_t at = 0;
  bool signAllowed = true;
  for (; at < s.size(); ++at) {
    const char c = s[at];
    if (IsIgnored(c)) continue;
    if (!exponentSeen) {
      if ((c == '+' || c == '-') && signAllowed) {
        if (c == '-') mantissa += '-';
        signAllowed = false;
      } else if (c >= '0' && c <= '9') {
        mantissa += c;
        anyDigit = true;
        signAllowed = false;
      } else if (c == '.' && !point) {
        mantissa += '.';
        point = true;
        wholeOnly = false;
        signAllowed = false;
      } else if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
        exponentSeen = true;
        exponentSignAllowed = true;
        wholeOnly = false;
      } else {
        break;
      }
    } else {
      if ((c == '+' || c == '-') && exponentSignAllowed) {
        if (c == '-') exponentSign = -1;
        exponentSignAllowed = false;
      } else if (c >= '0' && c <= '9') {
        if (exponent < 100000) exponent = exponent * 10 + (c - '0');
        exponentSignAllowed = false;
      } else {
        break;
      }
    }
  }
  double value = 0;
  if (anyDigit) {
    const std::string literal = mantissa + "e" + std::to_string(exponentSign * exponent);
    value = std::strtod(literal.c_str(), nullptr);
    if (std::isinf(value)) throw RunError(error_text::kOverflow);
  }
  return Reading{value, at, wholeOnly};
}

// A type mark behind the number belongs to it; "%" and "&" hold only whole numbers in range.
void CheckTypeMark(const std::string& s, const Reading& r) {
  std::size_t at = r.end;
  while (at < s.size() && IsIgnored(s[at])) ++at;
  if (at == s.size()) return;
  const char mark = s[at];
  if (mark == '%' && (!r.wholeOnly || r.value < -32768 || r.value > 32767)) {
    throw RunError(error_text::kTypeMismatch);
  }
  if (mark == '&' && (!r.wholeOnly || r.value < -2147483648.0 || r.value > 2147483647.0)) {
    throw RunError(error_text::kTypeMismatch);
  }
}

}  // namespace

double TextToNumber(const Text& text) {
  std::size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) {
    ++start;
  }
  const std::string window = text.substr(start, kWindow);
  const Reading r =
      !window.empty() && window[0] == '&' ? RadixNumber(window) : DecimalNumber(window);
  CheckTypeMark(window, r);
  return r.value + 0.0;  // never a negative zero
}

}  // namespace brenvix
