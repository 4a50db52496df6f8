// How numbers become texts and texts numbers, and the small text operations.
#include <gtest/gtest.h>

#include <cmath>

#include "text/run_error.h"
#include "text/text.h"

namespace brenvix {
namespace {

TEST(NumberToText, WritesSevenSignificantDigitsInFixedOrExponentForm) {
  const struct {
    float number;
    const char* text;
  } cases[] = {
      {5, " 5"},
      {-3, "-3"},
      {754, " 754"},
      {19.5f, " 19.5"},
      {0.5f, " .5"},
      {0.05f, " .05"},
      {0.0000001f, " .0000001"},
      {0.00000012f, " 1.2E-07"},
      {0.01234567f, " 1.234567E-02"},
      {1000000, " 1000000"},
      {10000000, " 1E+07"},
      {12345678, " 1.234568E+07"},
      {1234567.5f, " 1234568"},
      {0, " 0"},
      {-0.0f, " 0"},
      {-10, "-10"},
      {1440, " 1440"},
      {9999999.5f, " 1E+07"},  // the carry runs through every digit
      {0.1f, " .1"},
      {1e-10f, " 1E-10"},
      {3.4e38f, " 3.4E+38"},
      {-2.5f, "-2.5"},
      {123.456f, " 123.456"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberToText(c.number), c.text) << c.number;
}

TEST(NumberToText, AnInfiniteNumberIsAnOverflow) {
  EXPECT_THROW(NumberToText(INFINITY), RunError);
}

TEST(TextToNumber, ReadsWhatTheMenusAndFilesMeet) {
  const struct {
    const char* text;
    double number;
  } cases[] = {
      {"2x", 2},        {" 3", 3},        {"1.5", 1.5},     {"Q", 0},        {"", 0},
      {"1e1", 10},      {"-1", -1},       {"1 2", 12},      {"\t\n 7", 7},   {"1.2.3", 1.2},
      {"+-5", 0},       {"--5", 0},       {"5E", 5},        {"5D2", 500},    {"2e-1", 0.2},
      {"&H10", 16},     {"&h1f", 31},     {"&HFFFF", -1},   {"&O17", 15},    {"&17", 15},
      {"&H10000", 65536}, {"&HFFFFFFFF", -1}, {"&8", 0},    {"12!", 12},     {"12 #", 12},
      {"100%", 100},    {"-32768%", -32768}, {"7&", 7},     {" 754\r\n", 754}, {".5", 0.5},
      {"1 . 5", 1.5},   {"- 4", -4},      {"3,6", 3},       {"x1", 0},       {"1E+2", 100},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TextToNumber(c.text), c.number) << c.text;
}

TEST(TextToNumber, RejectedFormsRaiseTheirErrors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1E999", "Overflow"},
      {"40000%", "Type mismatch"},
      {"1.5%", "Type mismatch"},
      {"1E2%", "Type mismatch"},
      {"3000000000&", "Type mismatch"},
  };
  for (const auto& c : cases) {
    try {
      TextToNumber(c.text);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const RunError& e) {
      EXPECT_STREQ(e.what(), c.error) << c.text;
    }
  }
}

TEST(TextToNumber, OnlyTheFirst255BytesAreExamined) {
  const Text longText = Text(254, '0') + "12";
  EXPECT_DOUBLE_EQ(TextToNumber(longText), 1);
  EXPECT_DOUBLE_EQ(TextToNumber(Text(300, ' ') + "5"), 5);  // skipped bytes do not count
}

TEST(RoundToWhole, HalvesGoToTheEvenNeighbour) {
  const struct {
    double number;
    int whole;
  } cases[] = {{27.5, 28}, {26.5, 26}, {0.5, 0}, {19.5, 20}, {-2.5, -2}, {24, 24}, {1.4, 1}, {-0.6, -1}};
  for (const auto& c : cases) EXPECT_EQ(RoundToWhole(c.number), c.whole) << c.number;
  EXPECT_EQ(RoundToWhole(40 - 41 / 2.0), 20);
}

TEST(TextOperations, CaseComparisonAndParts) {
  EXPECT_EQ(UpperCase("q\x80z"), "Q\x80Z");
  EXPECT_EQ(LowerCase("DOOR.SYS\xC9"), "door.sys\xC9");
  EXPECT_EQ(CompareText("0", "0"), 0);
  EXPECT_NE(CompareText("0", " 0"), 0);
  EXPECT_NE(CompareText("0", "00"), 0);
  EXPECT_LT(CompareText("0", "00"), 0);
  EXPECT_GT(CompareText("\x80", "a"), 0);  // unsigned bytes
  EXPECT_GT(CompareText(Text("\x1f") + "x", "\x1f"), 0);
  EXPECT_EQ(TextMid("COM2:", 4, 1), "2");
  EXPECT_EQ(TextMid("COM", 4, 1), "");
  EXPECT_EQ(TextMid(" 754", 2, 32767), "754");
  EXPECT_EQ(TextLeft("12:34:56", 2), "12");
  EXPECT_EQ(TextLeft("ab", 5), "ab");
  EXPECT_EQ(CharText(13), "\r");
  EXPECT_EQ(CharText(0), Text(1, '\0'));
  EXPECT_THROW(TextMid("abc", 0, 1), RunError);
  EXPECT_THROW(TextMid("abc", 1, -1), RunError);
  EXPECT_THROW(TextLeft("abc", -1), RunError);
  EXPECT_THROW(CharText(256), RunError);
  EXPECT_THROW(CharText(-1), RunError);
}

TEST(TextOperations, JoiningStopsAtTheLongestText) {
  Text text(32766, 'x');
  AppendText(text, "y");
  EXPECT_EQ(text.size(), 32767u);
  try {
    AppendText(text, "z");
    ADD_FAILURE();
  } catch (const RunError& e) {
    EXPECT_STREQ(e.what(), "Illegal function call");
  }
  EXPECT_EQ(text.size(), 32767u);
}

}  // namespace
}  // namespace brenvix
