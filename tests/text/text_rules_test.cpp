// Case folding, comparison, parts of texts, one-byte texts and joining.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/run_error.h"
#include "text/text.h"

namespace brenvix {
namespace {

using namespace std::string_literals;

template <typename Step>
void ExpectIllegalCall(Step step, const std::string& what) {
  try {
    step();
    ADD_FAILURE() << what << " was accepted";
  } catch (const RunError& error) {
    EXPECT_STREQ(error.what(), error_text::kIllegalFunctionCall) << what;
  }
}

TEST(TextCase, FoldsOnlyTheAsciiLetters) {
  // The text holds each of the 256 byte values once, at the index equal to its code, so the loop
  // below can compare by position.
  std::string every;
  for (int code = 0; code < 256; ++code) every += static_cast<char>(code);
  const std::string upper = UpperCase(every);
  const std::string lower = LowerCase(every);
  ASSERT_EQ(upper.size(), 256u);
  ASSERT_EQ(lower.size(), 256u);
  for (int code = 0; code < 256; ++code) {
    const bool small = code >= 'a' && code <= 'z';
    const bool capital = code >= 'A' && code <= 'Z';
    // Where char is signed, the byte 0xC9 would compare as -55 instead of 201, hence the cast.
    EXPECT_EQ(static_cast<unsigned char>(upper[code]), small ? code - 32 : code) << code;
    EXPECT_EQ(static_cast<unsigned char>(lower[code]), capital ? code + 32 : code) << code;
  }
  // The s suffix keeps the zero byte and what follows it; a plain literal would end there.
  EXPECT_EQ(UpperCase("q\x80z\0x"s), "Q\x80Z\0X"s);
  EXPECT_EQ(LowerCase("DOOR.SYS\xC9"), "door.sys\xC9");
}

struct CompareCase {
  std::string a;
  std::string b;
  int order;
};

TEST(CompareText, ComparesUnsignedBytesAndShorterPrefixFirst) {
  // Byte 0x80 is 128 and sorts behind "a", which is 97; compared as signed chars the order would
  // turn round.
  const std::vector<CompareCase> cases = {
      {"0", "0", 0},   {"0", " 0", 1},     {"0", "00", -1},       {"", "", 0},
      {"", "\0"s, -1}, {"\x80", "a", 1},   {"\xFF", "\x7F", 1},   {"\x1fx", "\x1f", 1},
      {"Q", "q", -1},  {"abc", "abd", -1}, {"a\0b"s, "a\0a"s, 1},
  };
  for (const CompareCase& c : cases) {
    const int order = CompareText(c.a, c.b);
    // Only the sign of the result is promised, so it is reduced to 1, 0 or -1 before comparing.
    // Swapping the two texts must turn the sign round.
    EXPECT_EQ((order > 0) - (order < 0), c.order) << '"' << c.a << "\" vs \"" << c.b << '"';
    const int reverse = CompareText(c.b, c.a);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.order);
  }
}

TEST(TextParts, MidAndLeftTakeWhatIsThere) {
  // Positions count from 1. A start behind the end or a count that is too large just gives less
  // text, but a start below 1 or a negative count is an error, even when the text is empty.
  EXPECT_EQ(TextMid("COM2:", 4, 1), "2");
  EXPECT_EQ(TextMid("COM", 4, 1), "");
  EXPECT_EQ(TextMid("COM", 3, 5), "M");
  EXPECT_EQ(TextMid("COM", 99999, 1), "");
  EXPECT_EQ(TextMid(" 754", 2, 32767), "754");
  EXPECT_EQ(TextMid("abc", 1, 0), "");
  EXPECT_EQ(TextMid("a\0c"s, 2, 1), "\0"s);
  EXPECT_EQ(TextLeft("12:34:56", 2), "12");
  EXPECT_EQ(TextLeft("ab", 5), "ab");
  EXPECT_EQ(TextLeft("ab", 0), "");
  ExpectIllegalCall([] { TextMid("abc", 0, 1); }, "start 0");
  ExpectIllegalCall([] { TextMid("abc", -5, 1); }, "start -5");
  ExpectIllegalCall([] { TextMid("abc", 1, -1); }, "count -1");
  ExpectIllegalCall([] { TextMid("", 0, 0); }, "start 0 of the empty text");
  ExpectIllegalCall([] { TextLeft("abc", -1); }, "left count -1");
}

TEST(CharText, GivesOneByteForEachCodeAndRefusesOthers) {
  for (int code = 0; code < 256; ++code) {
    const Text one = CharText(code);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(one[0]), code);
  }
  // The codes end at 255, and -1 must not wrap round to it.
  for (int code : {-1, 256, 1000, -32768}) {
    ExpectIllegalCall([code] { CharText(code); }, "code " + std::to_string(code));
  }
}

TEST(JoinText, StopsAtTheLongestText) {
  Text text(32766, 'x');
  AppendText(text, "y");
  EXPECT_EQ(text.size(), 32767u);
  EXPECT_EQ(text.back(), 'y');
  // Adding nothing to a full text is allowed, because the joined length stays at the limit.
  AppendText(text, "");
  ExpectIllegalCall([&] { AppendText(text, "z"); }, "one byte past the longest text");
  EXPECT_EQ(text.size(), 32767u);  // a refused join leaves the text as it was

  EXPECT_EQ(JoinText("ab", "cd"), "abcd");
  // 16384 + 16383 is exactly 32767; one byte more in the second part is refused.
  EXPECT_EQ(JoinText(Text(16384, 'a'), Text(16383, 'b')).size(), 32767u);
  ExpectIllegalCall([] { JoinText(Text(16384, 'a'), Text(16384, 'b')); }, "32768 bytes joined");
  ExpectIllegalCall([] { JoinText("", Text(32768, 'b')); }, "a too long text joined to nothing");
}

}  // namespace
}  // namespace brenvix
