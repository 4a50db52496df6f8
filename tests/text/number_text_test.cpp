// Numbers to texts and back, and rounding to whole numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "text/run_error.h"
#include "text/text.h"

namespace brenvix {
namespace {

using namespace std::string_literals;

// The argument what names the case in the failure message, since callers use this inside loops.
template <typename Step>
void ExpectRunError(Step step, const char* text, const std::string& what) {
  try {
    step();
    ADD_FAILURE() << what << ": no error, expected \"" << text << "\"";
  } catch (const RunError& error) {
    EXPECT_STREQ(error.what(), text) << what;
  }
}

struct NumberCase {
  float number;
  std::string text;
};

TEST(NumberToText, WritesSevenDigitsInFixedOrExponentForm) {
  // A blank stands where a minus would, and the zero before the point is left out. Fixed form is
  // used while seven digits are enough: .0000001 needs seven decimals and stays fixed, while
  // 0.00000012 needs eight and becomes 1.2E-07. At the other end 9999999 is fixed and ten million,
  // with eight digits, is 1E+07.
  const std::vector<NumberCase> cases = {
      {5.0f, " 5"},
      {-3.0f, "-3"},
      {754.0f, " 754"},
      {19.5f, " 19.5"},
      {40.0f - 41.0f / 2.0f, " 19.5"},
      {0.5f, " .5"},
      {0.05f, " .05"},
      {0.0000001f, " .0000001"},
      {0.00000012f, " 1.2E-07"},
      {0.01234567f, " 1.234567E-02"},
      {1000000.0f, " 1000000"},
      {10000000.0f, " 1E+07"},
      {12345678.0f, " 1.234568E+07"},
      {1234567.5f, " 1234568"},
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {0.1f, " .1"},  // exactly .100000001490116...
      {-0.1f, "-.1"},
      {1.0f / 3.0f, " .3333333"},
      {2.0f / 3.0f, " .6666667"},
      {9999999.0f, " 9999999"},
      {1234567.0f, " 1234567"},
      {123456.7f, " 123456.7"},
      {-1.5f, "-1.5"},
      {1e-8f, " 1E-08"},
      {1.5e-7f, " 1.5E-07"},
      {100.0f, " 100"},
      {1e10f, " 1E+10"},
      {1e38f, " 1E+38"},
      {-2.5e-30f, "-2.5E-30"},
      {-10.0f, "-10"},
      {1440.0f, " 1440"},
      {123.456f, " 123.456"},
      {1e-10f, " 1E-10"},
      {std::numeric_limits<float>::max(), " 3.402823E+38"},
      {std::numeric_limits<float>::min(), " 1.175494E-38"},
      {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(NumberToText(c.number), c.text) << "number " << c.number;
  }
}

// The first dropped digit of the exact value decides: no rounding of rounded digits, halves go
// up rather than to even, and a carry may run through every digit.
TEST(NumberToText, RoundsHalfUpOnTheExactDigits) {
  // 1048576.5 tells the two tie rules apart: rounding to even would give 1048576, rounding up
  // gives 1048577. Negative ties go away from zero, as -2097152.5 shows. For 999999.96875 the
  // first dropped digit is 6, so the carry turns 999999.9 into 1000000.
  const std::vector<NumberCase> cases = {
      {102.73554992675781f, " 102.7355"},  // exactly 102.7355499267...: the 8th digit is 4
      {84.68204498291016f, " 84.68204"},   // exactly 84.6820449829...
      {0.00047843524953350425f, " 4.784352E-04"},
      {1048575.5f, " 1048576"},
      {1048576.5f, " 1048577"},
      {2097152.5f, " 2097153"},
      {-2097152.5f, "-2097153"},
      {999999.96875f, " 1000000"},
      {9999999.0f + 0.5f, " 1E+07"},    // rounds to ten million as a float already
      {0.099999994f, " 9.999999E-02"},  // exactly .0999999940395...: not rounded up to .1
      {3.4e38f, " 3.4E+38"},            // exactly 3399999952...: the carry runs through six nines
      {99999.99f, " 99999.99"},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(NumberToText(c.number), c.text) << "number " << c.number;
  }
}

// Giving the bit pattern fixes the exact float, with no decimal literal to be converted first.
struct BitsCase {
  uint32_t bits;
  std::string text;
};

// Floats picked at random from the whole range, their texts worked out by hand from the exact
// decimal expansion: the odd exponents, subnormals and six-digit results all in one place.
TEST(NumberToText, MatchesTheLongHandDigitsAcrossTheRange) {
  // 0x00000001 is the smallest subnormal, and 0x003c59eb is subnormal too because its exponent
  // bits are zero. Results such as -7.47757E-34 have six digits because a trailing zero is
  // dropped.
  const std::vector<BitsCase> cases = {
      {0x1388f0afu, " 3.456856E-27"}, {0xc76da53cu, "-60837.23"},
      {0xd63cdebeu, "-5.191621E+13"}, {0x4b066fbcu, " 8810428"},
      {0x88787c22u, "-7.47757E-34"},  {0xbfb8706du, "-1.440931"},
      {0xae51f543u, "-4.773893E-11"}, {0x013b1d99u, " 3.436771E-38"},
      {0x49cff26bu, " 1703501"},      {0x003c59ebu, " 5.542386E-39"},
      {0x316b3b1fu, " 3.423061E-09"}, {0xbd1e204cu, "-3.860502E-02"},
      {0xc0dda31cu, "-6.926161"},     {0x1439ee26u, " 9.38708E-27"},
      {0x388992c1u, " 6.560004E-05"}, {0x3452a1acu, " 1.961659E-07"},
      {0xf6e227d0u, "-2.293489E+33"}, {0x00000001u, " 1.401298E-45"},
  };
  for (const BitsCase& c : cases) {
    float f;
    // Copying the bytes keeps the pattern exactly; reading the integer through a float pointer
    // would break the aliasing rules.
    std::memcpy(&f, &c.bits, sizeof f);
    EXPECT_EQ(NumberToText(f), c.text) << std::hex << c.bits;
  }
}

TEST(NumberToText, AnInfiniteOrUndefinedNumberIsAnOverflow) {
  for (float f : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::quiet_NaN()}) {
    // The returned text is dropped, as only the error counts here. std::to_string merely builds
    // the label and accepts infinities and NaN.
    ExpectRunError([&] { NumberToText(f); }, error_text::kOverflow, "number " + std::to_string(f));
  }
}

struct ReadCase {
  std::string text;
  double number;
};

TEST(TextToNumber, ReadsWhatTheMenusAndFilesHold) {
  // Blanks, tabs and line ends inside a decimal number are skipped, so "1 2" is 12, but "&H1 0"
  // stops at the blank and is 1. A bare & means octal, so "&18" stops at the 8. Hex values that
  // fit 16 bits are read as signed 16-bit numbers: &HFFFF is 65535 - 65536 = -1, while &H10000
  // needs more bits and stays 65536. An exponent without digits counts as zero, as in "1E+-2".
  const std::vector<ReadCase> cases = {
      {"2x", 2},
      {" 3", 3},
      {"1.5", 1.5},
      {"Q", 0},
      {"", 0},
      {"1e1", 10},
      {"-1", -1},
      {"1 2", 12},
      {"\t\n 7", 7},
      {"1\r\n2", 12},
      {"+5", 5},
      {"- 5", -5},
      {"--5", 0},
      {"1-2", 1},
      {"1.2.3", 1.2},
      {".5", 0.5},
      {"5.", 5},
      {".", 0},
      {"-", 0},
      {"1E", 1},
      {"1E+", 1},
      {"1E-2", 0.01},
      {"1d2", 100},
      {"2D+1", 20},
      {"1E2E3", 100},
      {"1E+-2", 1},
      {"1.5E 2", 150},
      {"12abc", 12},
      {"1,2", 1},
      {"0000123", 123},
      {"1E-999", 0},
      {"0E999", 0},
      {"-0", 0},
      {"1.5!", 1.5},
      {"2.5#", 2.5},
      {"7 %", 7},
      {"32767%", 32767},
      {"-32768%", -32768},
      {"70000&", 70000},
      {"-2147483648&", -2147483648.0},
      {"&H10", 16},
      {"&h1f", 31},
      {"&HFFFF", -1},
      {"&H8000", -32768},
      {"&H7FFF", 32767},
      {"&H10000", 65536},
      {"&HFFFFFFFF", -1},
      {"&H80000000", -2147483648.0},
      {"&O17", 15},
      {"&o17", 15},
      {"&17", 15},
      {"&18", 1},
      {"&H", 0},
      {"&", 0},
      {"&H1 0", 1},
      {"  &H10", 16},
      {"&HFFFF%", -1},
      {"&HG", 0},
      {"x1", 0},
      {"+-5", 0},
      {"1 . 5", 1.5},
      {" 754\r\n", 754},
      {"12 #", 12},
      {"7&", 7},
      {"&8", 0},
  };
  for (const ReadCase& c : cases) {
    EXPECT_EQ(TextToNumber(c.text), c.number) << "text \"" << c.text << "\"";
  }
  // Zero and minus zero compare equal, so the table cannot tell them apart; the sign bit is
  // checked here.
  EXPECT_FALSE(std::signbit(TextToNumber("-0")));
}

// The range must be judged on digits and exponent together: 0.001E311 has an exponent above 308
// but is worth 1E308, and the digits of 0.000000000000000000001E-300 bring it down to 1E-321,
// which is still a subnormal double.
TEST(TextToNumber, ReadsDecimalTextsToTheNearestDouble) {
  EXPECT_EQ(TextToNumber("0.1"), 0.1);
  EXPECT_EQ(TextToNumber("1.7976931348623157E308"), std::numeric_limits<double>::max());
  EXPECT_EQ(TextToNumber("4.9406564584124654E-324"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(TextToNumber("123456789012345678"), 123456789012345678.0);
  EXPECT_EQ(TextToNumber("1E-310"), 1e-310);
  EXPECT_EQ(TextToNumber("0.000000000000000000001E-300"), 1e-321);
  EXPECT_EQ(TextToNumber("0.001E311"), 1e308);
  EXPECT_EQ(TextToNumber("100000E303"), 1e308);
  // Too small to hold is zero, of either sign, and never the error.
  EXPECT_EQ(TextToNumber("2E-324"), 0);
  EXPECT_FALSE(std::signbit(TextToNumber("-1E-400")));
  // This exponent does not fit a 32-bit integer, so it must not wrap round while it is being read.
  EXPECT_EQ(TextToNumber("-1E-99999999999"), 0);
  // Zero digits make zero whatever the exponent says, so this is no overflow.
  EXPECT_EQ(TextToNumber("0.0000E99999"), 0);
}

TEST(TextToNumber, ExaminesOnly255BytesFromTheFirstThatCounts) {
  const std::string digits254(254, '1');
  // The 300 leading blanks do not count. The 254 ones and the 2 are exactly 255 bytes, so the last
  // digit is still read; losing it would make the number about ten times smaller.
  EXPECT_EQ(TextToNumber(std::string(300, ' ') + digits254 + "2"),
            std::strtod((digits254 + "2").c_str(), nullptr));
  // Here the 2 is byte 256 and falls outside, leaving 255 ones.
  EXPECT_EQ(TextToNumber(digits254 + "12"), std::strtod((digits254 + "1").c_str(), nullptr));
  // A type mark beyond the window is never seen.
  EXPECT_EQ(TextToNumber(std::string(254, '0') + "9" + "%"), 9);
  // Blanks inside the number count towards the window.
  EXPECT_EQ(TextToNumber("1" + std::string(254, ' ') + "2"), 1);
  // With one blank fewer the 2 is byte 255 and joins the 1 to make 12.
  EXPECT_EQ(TextToNumber("1" + std::string(253, ' ') + "2"), 12);
}

TEST(TextToNumber, RejectsWhatCannotBeHeld) {
  // The marks % and & demand a whole number within 16 or 32 signed bits. The way it is written
  // matters as well as its value: "5.%" and "1E2%" are refused although 5 and 100 would fit.
  // &H10000% fails because 65536 is above 32767.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"1E999", error_text::kOverflow},
      {"-1E999", error_text::kOverflow},
      {"1D309", error_text::kOverflow},
      {"1.8E308", error_text::kOverflow},
      {"0.001E312", error_text::kOverflow},
      {"100000E304", error_text::kOverflow},
      {"1E99999999999999999999", error_text::kOverflow},
      {"32768%", error_text::kTypeMismatch},
      {"40000 %", error_text::kTypeMismatch},
      {"-32769%", error_text::kTypeMismatch},
      {"1.5%", error_text::kTypeMismatch},
      {"5.%", error_text::kTypeMismatch},
      {"1E2%", error_text::kTypeMismatch},
      {"2147483648&", error_text::kTypeMismatch},
      {"-2147483649&", error_text::kTypeMismatch},
      {"1.5&", error_text::kTypeMismatch},
      {"&H10000%", error_text::kTypeMismatch},
  };
  for (const auto& [text, error] : cases) {
    // The init-capture gives the lambda an ordinary reference, because C++17 does not let a lambda
    // capture a structured binding by name.
    ExpectRunError([&text = text] { TextToNumber(text); }, error, "text \"" + text + "\"");
  }
}

// What the program writes (minutes, clock values) it reads back nearly as it was.
TEST(NumberText, ReadsBackWithinHalfAUnitOfTheSeventhDigit) {
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> spread(-1e6f, 1e6f);
  for (int i = 0; i < 20000; ++i) {
    const float f = spread(random);
    // Relative to the number, half a unit of the seventh digit is largest when the digits start at
    // 1.000000, where it is 0.0000005. That is the factor 5e-7 in the bound below.
    const float back = static_cast<float>(TextToNumber(NumberToText(f)));
    // Seven digits do not always name a float uniquely; the error is at most half a unit of
    // the seventh digit.
    EXPECT_LE(std::fabs(back - f), std::fabs(f) * 5e-7f + 1e-30f) << f;
  }
}

struct RoundCase {
  double number;
  int16_t whole;
};

TEST(RoundToWhole, GoesToTheNearestAndTiesToEven) {
  // 27.5 and 26.5 lie halfway and go to the even neighbours 28 and 26. 32767.4 is above the
  // largest 16-bit value but still rounds to it, so the fraction alone is no overflow.
  const std::vector<RoundCase> cases = {
      {27.5, 28},
      {26.5, 26},
      {0.5, 0},
      {19.5, 20},
      {-2.5, -2},
      {-3.5, -4},
      {1.5, 2},
      {2.4, 2},
      {2.6, 3},
      {-0.4, 0},
      {-0.6, -1},
      {0, 0},
      {80, 80},
      {1.49999999, 1},
      {32767.4, 32767},
      {-32768.4, -32768},
      {40 - 41 / 2.0, 20},
  };
  for (const RoundCase& c : cases) {
    EXPECT_EQ(RoundToWhole(c.number), c.whole) << "number " << c.number;
  }
  // 32767.5 would round to 32768, which does not fit. -32768.5 is refused too, although its even
  // neighbour -32768 would fit, so the limit is not judged by the rounded value alone. NaN is
  // refused as an overflow as well.
  for (double outside : {32767.5, -32768.5, 1e10, std::nan("")}) {
    ExpectRunError([&] { RoundToWhole(outside); }, error_text::kOverflow,
                   "number " + std::to_string(outside));
  }
}

}  // namespace
}  // namespace brenvix
