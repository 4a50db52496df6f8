// Texts read as numbers: decimal with sign, point and exponent, "&H"/"&O" whole numbers,
// type marks, blanks inside the number ignored, and the first byte that does not fit ends it.
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "text/run_error.h"
#include "text/text.h"

namespace brenvix {

namespace {

constexpr std::size_t kWindow = 255;
// An exponent this large already puts any 255-byte mantissa far outside the double range.
constexpr long kExponentCap = 100000;

bool IsIgnored(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitValue(char c, int base) {
  int v = -1;
  if (IsDigit(c)) v = c - '0';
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

// The decimal number as written, with the ignored bytes taken out.
struct DecimalParts {
  bool negative = false;
  std::string digits;       // every mantissa digit, point left out
  long pointShift = 0;      // digits behind the point
  long exponent = 0;        // after its sign and the cap
  long leadingPower = 0;    // power of ten of the first non-zero digit, before the exponent
  bool anyNonZero = false;  // a text of zeros is zero whatever its exponent
};

// Scans sign, digits, one point, then E or D with its own sign and digits; stops at the first
// byte that fits none of them.
std::size_t ScanDecimal(const std::string& s, DecimalParts& p, bool& wholeOnly) {
  enum class Stage { kSign, kMantissa, kExponentSign, kExponentDigits } stage = Stage::kSign;
  bool point = false;
  int exponentSign = 1;
  std::size_t at = 0;
  for (; at < s.size(); ++at) {
    const char c = s[at];
    if (IsIgnored(c)) continue;
    if (stage == Stage::kSign && (c == '+' || c == '-')) {
      p.negative = c == '-';
      stage = Stage::kMantissa;
    } else if ((stage == Stage::kSign || stage == Stage::kMantissa) && IsDigit(c)) {
      p.digits += c;
      if (point) ++p.pointShift;
      stage = Stage::kMantissa;
    } else if ((stage == Stage::kSign || stage == Stage::kMantissa) && c == '.' && !point) {
      point = true;
      wholeOnly = false;
      stage = Stage::kMantissa;
    } else if ((stage == Stage::kSign || stage == Stage::kMantissa) &&
               (c == 'E' || c == 'e' || c == 'D' || c == 'd')) {
      wholeOnly = false;
      stage = Stage::kExponentSign;
    } else if (stage == Stage::kExponentSign && (c == '+' || c == '-')) {
      exponentSign = c == '-' ? -1 : 1;
      stage = Stage::kExponentDigits;
    } else if ((stage == Stage::kExponentSign || stage == Stage::kExponentDigits) && IsDigit(c)) {
      if (p.exponent < kExponentCap) p.exponent = p.exponent * 10 + (c - '0');
      stage = Stage::kExponentDigits;
    } else {
      break;
    }
  }
  p.exponent *= exponentSign;
  const std::size_t first = p.digits.find_first_not_of('0');
  p.anyNonZero = first != std::string::npos;
  if (p.anyNonZero) {
    p.leadingPower = static_cast<long>(p.digits.size() - first) - 1 - p.pointShift;
  }
  return at;
}

Reading DecimalNumber(const std::string& s) {
  DecimalParts p;
  Reading r;
  r.end = ScanDecimal(s, p, r.wholeOnly);
  if (!p.anyNonZero) return r;
  // Handed on in a form the standard conversion reads exactly: sign, digits, exponent.
  const std::string literal =
      (p.negative ? "-" : "") + p.digits + "e" + std::to_string(p.exponent - p.pointShift);
  double value = 0;
  const auto result = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small to tell from zero is zero; too large to hold is the error.
    if (p.leadingPower + p.exponent > 0) throw RunError(error_text::kOverflow);
    value = 0;
  }
  r.value = value;
  return r;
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
