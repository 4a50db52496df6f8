/*
 * Checks the readers that take items, numbers and whole lines out of a text file held in memory,
 * and the function that formats a line for writing. The table tests turn the bytes of a case into
 * a fresh buffer, call one reader until AtEnd stops the loop, compare what was collected, and then
 * demand that one more read raises the past-end error. The buffer carries the read position, so
 * different readers can take turns on one file, each going on where the last one stopped. Separate
 * tests cover blank-only files, numbers too large for a float and texts longer than
 * kMaxTextLength.
 */
#include "text/fileitems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/run_error.h"

namespace brenvix {
namespace {

using namespace std::string_literals;

TextFileBuffer FileOf(const std::string& bytes) { return TextFileBuffer{bytes, 0}; }

// Reading on past the end of the file must fail with the one text the sysop is shown.
template <typename Read>
void ExpectPastEnd(TextFileBuffer& file, Read read) {
  // Both failures here are non-fatal, so a table goes on with its next case. An exception that is
  // not a RunError leaves the helper and fails the whole test.
  try {
    read(file);
    ADD_FAILURE() << "read past the end did not fail";
  } catch (const RunError& error) {
    EXPECT_STREQ(error.what(), error_text::kInputPastEnd);
  }
}

struct ItemCase {
  std::string bytes;
  std::vector<std::string> items;
};

TEST(FileReadItem, SplitsTrimsAndQuotesByTheFileRules) {
  // A byte 0x1A ends the file wherever it stands, so "a,\x1a" gives one item and no empty second
  // one. In "\"x,y\"  ,z" the quotes protect the first comma, then the blanks and one comma behind
  // the closing quote are passed over, leaving z. Literals are split after \x1a because a
  // following b would be read as another hex digit.
  const std::vector<ItemCase> cases = {
      {"3,6\r\n", {"3", "6"}},
      {"A,B\r\n", {"A", "B"}},
      {"   /srv/bbs/node1   \r\n", {"/srv/bbs/node1"}},
      {"\"Brenvix, the door  \"\r\nnext\r\n", {"Brenvix, the door  ", "next"}},
      {"\"x,y\"  ,z\r\n", {"x,y", "z"}},
      {"\"q\"rest\r\n", {"q", "rest"}},  // a byte behind the closing quote starts the next item
      {"\"runs to the end", {"runs to the end"}},
      {"\"a\r\nb\"\r\n", {"a\r\nb"}},
      {"\r\n", {""}},
      {"    \r\n", {""}},
      {"\r\n\r\nx\r\n", {"", "", "x"}},
      {"\t lead\r\n", {"lead"}},
      {"trail\t \r\n", {"trail\t"}},  // only blanks come off the end
      {"a\nb\r\n", {"ab"}},
      {"a\n\rb\r\n", {"ab"}},  // the CR behind a line feed does not end the item
      {"x"s + '\0' + "y\r\n", {"xy"}},
      {" 754\r\n", {"754"}},
      {"one\r\ntwo", {"one", "two"}},
      {"cr\ronly\r", {"cr", "only"}},
      {"a\x1a,b\r\n", {"a"}},
      {"a,\x1a"
       "b",
       {"a"}},
  };
  for (const ItemCase& c : cases) {
    // PrintToString escapes control bytes, so a failing case can be told from the others by its
    // trace.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    TextFileBuffer file = FileOf(c.bytes);
    std::vector<std::string> items;
    while (!AtEnd(file)) items.push_back(ReadItem(file));
    EXPECT_EQ(items, c.items);
    ExpectPastEnd(file, ReadItem);
  }
}

// Blanks followed by a line end are one empty item, but blanks followed by the end of the file are
// none, so the very first read must fail.
TEST(FileReadItem, FailsOnAFileOfNothingButBlanks) {
  for (const std::string& bytes : {""s, "   "s,
                                   "  \x1a"
                                   "abc"s}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    TextFileBuffer file = FileOf(bytes);
    ExpectPastEnd(file, ReadItem);
    // The failed read may have moved the position, so the number reader gets a fresh buffer.
    TextFileBuffer again = FileOf(bytes);
    ExpectPastEnd(again, ReadNumber);
  }
}

struct NumberCase {
  std::string bytes;
  std::vector<float> numbers;
};

TEST(FileReadNumber, SeparatesByCommasLineEndsAndBlanks) {
  // Blanks around a comma belong to the separator: "  12 ,  7  " is two numbers with no zero
  // between or behind them. In "2x 5" the blank ends the first item, and its text counts as 2
  // because conversion stops at the x.
  const std::vector<NumberCase> cases = {
      {"3,6\r\n", {3, 6}},
      {"3\r\n6\r\n", {3, 6}},
      {"3 6\r\n", {3, 6}},
      {"  12 ,  7  \r\n", {12, 7}},
      {"4\r\n\r\n", {4, 0}},  // the empty line is an empty item
      {"2x 5", {2, 5}},
      {"Q\r\n", {0}},
      {"1.5,-2\r\n", {1.5f, -2}},
      {"1"s + '\0' + "2\r\n", {12}},
      {"1\n\r2\r\n", {12}},  // the CR behind a line feed is dropped, the item goes on
      {"4\x1a"
       "5\r\n",
       {4}},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    TextFileBuffer file = FileOf(c.bytes);
    std::vector<float> numbers;
    while (!AtEnd(file)) numbers.push_back(ReadNumber(file));
    EXPECT_EQ(numbers, c.numbers);
    ExpectPastEnd(file, ReadNumber);
  }
}

TEST(FileReadNumber, ANumberBeyondSinglePrecisionIsAnOverflow) {
  // 1E300 would fit a double, and -4E38 lies just beyond the float limit of about 3.4E38, so the
  // limit tested is the one of single precision. 3E38 below is still inside it.
  for (const char* bytes : {"1E300\r\n", "-4E38\r\n"}) {
    TextFileBuffer file = FileOf(bytes);
    try {
      ReadNumber(file);
      ADD_FAILURE() << bytes;
    } catch (const RunError& e) {
      EXPECT_STREQ(e.what(), "Overflow");
    }
  }
  TextFileBuffer file = FileOf("3E38\r\n");
  EXPECT_FLOAT_EQ(ReadNumber(file), 3e38f);
}

struct LineCase {
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(FileReadLine, TakesWholeLinesUpToTheCarriageReturn) {
  // Only a CR ends a line, taking a following LF with it. A lone LF stays in the text, so the
  // three Unix lines come back as one. Quotes, commas and outer blanks are kept, while zero bytes
  // are dropped.
  const std::vector<LineCase> cases = {
      {"COM1:\r\n2400\r\n", {"COM1:", "2400"}},
      {"no line end", {"no line end"}},
      {"unix\nline\nends\n", {"unix\nline\nends\n"}},
      {"a\n\rb\r\n", {"a\n\rb"}},
      {" \"q\", x \r\n", {" \"q\", x "}},
      {"x"s + '\0' + "y\r\n", {"xy"}},
      {"\r\n\r\n", {"", ""}},
      {"a\rb", {"a", "b"}},
      {"first\r\n\x1a"
       "after\r\n",
       {"first"}},
      {"mid\x1a"
       "dle\r\n",
       {"mid"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    TextFileBuffer file = FileOf(c.bytes);
    std::vector<std::string> lines;
    while (!AtEnd(file)) lines.push_back(ReadLine(file));
    EXPECT_EQ(lines, c.lines);
    ExpectPastEnd(file, ReadLine);
  }
}

TEST(FileReadLine, ABlankOnlyFileIsOneLineButAnEmptyFileHasNone) {
  TextFileBuffer blanks = FileOf("   ");
  EXPECT_EQ(ReadLine(blanks), "   ");
  TextFileBuffer empty = FileOf("");
  ExpectPastEnd(empty, ReadLine);
}

// The second ReadNumber has to use up the CR LF behind the 6; otherwise ReadLine would return an
// empty line instead of the last one.
TEST(FileReaders, MixOnOneFileFromWhereTheLastStopped) {
  TextFileBuffer file =
      FileOf("/srv/bbs,door.sys,\"Welcome, caller\"\r\n3 6\r\nthe rest, kept\r\n");
  EXPECT_EQ(ReadItem(file), "/srv/bbs");
  EXPECT_EQ(ReadItem(file), "door.sys");
  EXPECT_EQ(ReadItem(file), "Welcome, caller");
  EXPECT_EQ(ReadNumber(file), 3);
  EXPECT_EQ(ReadNumber(file), 6);
  EXPECT_EQ(ReadLine(file), "the rest, kept");
  EXPECT_TRUE(AtEnd(file));
}

TEST(FileReaders, ATextLongerThanATextCanHoldIsRefused) {
  // Listing both readers in one braced list works because they have the same signature.
  for (auto read : {ReadLine, ReadItem}) {
    TextFileBuffer file = FileOf(std::string(kMaxTextLength + 1, 'x'));
    try {
      read(file);
      ADD_FAILURE() << "a text beyond the longest was read";
    } catch (const RunError& error) {
      EXPECT_STREQ(error.what(), error_text::kIllegalFunctionCall);
    }
  }
  // The CR LF does not count towards the length, so a line of exactly kMaxTextLength bytes is
  // still accepted.
  TextFileBuffer longest = FileOf(std::string(kMaxTextLength, 'x') + "\r\n");
  EXPECT_EQ(ReadLine(longest).size(), kMaxTextLength);
}

TEST(FileWriteLine, AddsCrLfAndQuotesNothing) {
  EXPECT_EQ(FormatLine("a,\"b\" "), "a,\"b\" \r\n");
  EXPECT_EQ(FormatLine(""), "\r\n");
  // The buffer holds " 754\r\n\r\n": the leading blank must survive the round trip, and the empty
  // text must come back as a line of its own.
  TextFileBuffer back = FileOf(FormatLine(" 754") + FormatLine(""));
  EXPECT_EQ(ReadLine(back), " 754");
  EXPECT_EQ(ReadLine(back), "");
  EXPECT_TRUE(AtEnd(back));
}

}  // namespace
}  // namespace brenvix
