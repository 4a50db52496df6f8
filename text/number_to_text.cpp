// Single-precision numbers as texts: seven significant digits, fixed or exponent form.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/run_error.h"
#include "text/text.h"

namespace brenvix {

namespace {

// The magnitude's significant digits cut to seven, the seventh rounded up when the first dropped
// digit is 5 or more; `power` is the power of ten of the first digit.
struct Digits {
  std::string digits;
  int power = 0;
};

Digits SevenDigits(double magnitude) {
  // A float's exact decimal expansion has at most 112 significant digits; printed with 120 the
  // eighth digit is the true one, not one rounded up from the digits behind it.
  constexpr int kExactDigits = 120;
  char buffer[kExactDigits + 16];
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                     std::chars_format::scientific, kExactDigits);
  // "d.ddd...e+pp": the first digit, the point, the rest, then the power of ten.
  const std::string all = std::string(1, buffer[0]) + std::string(buffer + 2, buffer + 9);
  Digits d;
  const char* power = buffer + kExactDigits + 3;
  if (*power == '+') ++power;
  std::from_chars(power, printed.ptr, d.power);
  d.digits = all.substr(0, 7);
  if (all[7] >= '5') {
    int i = 6;
    for (; i >= 0 && d.digits[i] == '9'; --i) d.digits[i] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits = "1000000";
      ++d.power;
    }
  }
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

}  // namespace

Text NumberToText(float number) {
  if (!std::isfinite(number)) throw RunError(error_text::kOverflow);
  const Text sign = number < 0 ? "-" : " ";
  const double magnitude = std::fabs(static_cast<double>(number));
  if (magnitude == 0) return " 0";
  const Digits d = SevenDigits(magnitude);
  const int n = static_cast<int>(d.digits.size());
  const int e = d.power - (n - 1);  // power of ten of the last digit
  if (e >= -7 && e <= 7 && n + e <= 7) {
    if (n + e > 0) {
      if (e >= 0) return sign + d.digits + std::string(e, '0');
      return sign + d.digits.substr(0, n + e) + "." + d.digits.substr(n + e);
    }
    return sign + "." + std::string(-(n + e), '0') + d.digits;
  }
  const int exponent = n + e - 1;
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  Text out = sign + d.digits.substr(0, 1);
  if (n > 1) out.append(".").append(d.digits, 1);
  return out + tail;
}

}  // namespace brenvix
