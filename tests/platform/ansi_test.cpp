/*
 * Types byte strings into an ANSI interpreter that draws on an emulated text screen, then compares
 * snapshots of that screen cell by cell, row by row and by cursor position. The interpreter keeps
 * colours, cursor and any half-finished sequence between calls, so a test either relies on that
 * carry-over or begins its cases with a reset or an absolute position. The last test feeds the
 * parser alone and looks at the events it returns, without a screen.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pc/video.h"
#include "platform/ansi_parser.h"
#include "platform/console.h"
#include "screen_text.h"

namespace brenvix {
namespace {

// Row and column count from 1, as in the escape sequences, not from 0 as in the image array.
struct ExpectedCell {
  int row, column;
  Cell cell;
};

class AnsiTest : public ::testing::Test {
 protected:
  AnsiTest() : ansi(video) {}
  ScreenImage Screen() const { return video.Snapshot(); }
  // Converts from one-based positions to array indexes. The result refers into the image passed
  // in, so with a temporary such as Screen() it may be used only within the same expression.
  const Cell& At(const ScreenImage& image, int row, int column) {
    return image.cells[row - 1][column - 1];
  }
  // Declared before ansi because members are built in declaration order and ansi's constructor is
  // given this object.
  VideoMemory video;
  AnsiInterpreter ansi;
};

// A small screen file: clear, a bright red title, a box corner in CP437, colours on a
// background, relative moves, save and restore, erase to end of line, and a text ended by 1A.
TEST_F(AnsiTest, ScreenFileIsCarriedOutCellByCell) {
  // The relative moves start at row 3, column 10, after B. Two up puts U at 1,10; one down and two
  // right put > at 2,13; three left put < at 2,11. The position saved is therefore 2,12, where R
  // lands after the detour to row 20.
  const std::string file =
      "junk\x1b[2J"
      "\x1b[1;31mTitle\x1b[0m"
      "\x1b[3;5H\xc9\xcd\xbb"
      "\x1b[33;44mY\x1b[5mB\x1b[0m"
      "\x1b[2AU\x1b[B\x1b[2C>\x1b[3D<"
      "\x1b[s\x1b[20;70fsave\x1b[uR"
      "\x1b[10;1Hkeep this\x1b[10;5H\x1b[K"
      "\x1b[12;40H\x1b[7mrev\x1b[m.\r\n!"
      "\x1a\x1b[2Jlost";
  ansi.Type(file);
  ScreenImage s = Screen();
  // Colours are PC attribute numbers, in which red and blue trade places against the ANSI order:
  // 31 gives 4 and 44 gives 1. Bold adds 8, so bold red is 12.
  const ExpectedCell cells[] = {
      {1, 1, {'T', 12, 0, false}},  {1, 5, {'e', 12, 0, false}},  {1, 6, {' ', 7, 0, false}},
      {3, 5, {0xC9, 7, 0, false}},  {3, 7, {0xBB, 7, 0, false}},  {3, 8, {'Y', 6, 1, false}},
      {3, 9, {'B', 6, 1, true}},    {1, 10, {'U', 7, 0, false}},  {2, 13, {'>', 7, 0, false}},
      {2, 11, {'<', 7, 0, false}},  {20, 70, {'s', 7, 0, false}}, {2, 12, {'R', 7, 0, false}},
      {10, 4, {'p', 7, 0, false}},  {10, 5, {' ', 7, 0, false}},  {12, 40, {'r', 0, 7, false}},
      {12, 43, {'.', 7, 0, false}}, {13, 1, {'!', 7, 0, false}},
  };
  for (const ExpectedCell& e : cells) {
    SCOPED_TRACE(testing::Message() << e.row << "," << e.column);
    EXPECT_EQ(e.cell, At(s, e.row, e.column));
  }
  EXPECT_EQ(RowText(s, 10), Padded("keep"));
  EXPECT_EQ(RowText(s, 1), Padded("Title    U"));
  // The clear after byte 1A would have homed the cursor, so 13,2 also shows that nothing behind
  // that byte was carried out.
  EXPECT_EQ((Cursor{13, 2}), CursorOf(s));
}

TEST_F(AnsiTest, CursorPositionsDefaultAndClamp) {
  struct Case {
    std::string sequence;
    Cursor cursor;
  };
  // A missing or zero parameter counts as 1, and oversized ones stop at the screen edge. The
  // relative moves first go to 10,10, because the cursor carries over from case to case.
  const Case cases[] = {
      {"\x1b[H", {1, 1}},
      {"\x1b[5;10H", {5, 10}},
      {"\x1b[7;20f", {7, 20}},
      {"\x1b[;5H", {1, 5}},
      {"\x1b[8H", {8, 1}},
      {"\x1b[0;0f", {1, 1}},
      {"\x1b[99;200H", {25, 80}},
      {"\x1b[99999999;3H", {25, 3}},
      {"\x1b[10;10H\x1b[99A", {1, 10}},
      {"\x1b[10;10H\x1b[99B", {25, 10}},
      {"\x1b[10;10H\x1b[99C", {10, 80}},
      {"\x1b[10;10H\x1b[99D", {10, 1}},
      {"\x1b[10;10H\x1b[A", {9, 10}},
      {"\x1b[10;10H\x1b[0C", {10, 11}},
      {"\x1b[10;10H\x1b[3D", {10, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sequence));
    ansi.Type(c.sequence);
    EXPECT_EQ(c.cursor, CursorOf(Screen()));
  }
}

TEST_F(AnsiTest, GraphicRenditionsCombine) {
  struct Case {
    std::string sequence;
    uint8_t foreground, background;
    bool blink;
  };
  // Each case builds on the colours left by the one before unless it starts with a reset. Reverse
  // swaps the colours but leaves intensity with the foreground: bold, 33 on 40 reversed becomes 0
  // + 8 = 8 on 6. Code 8 hides text by giving it the background colour. If 48;2;1;5;7 were not
  // skipped whole, its 1, 5 and 7 would switch on bold, blink and reverse.
  const Case cases[] = {
      {"\x1b[0m", 7, 0, false},
      {"\x1b[31m", 4, 0, false},
      {"\x1b[1m", 12, 0, false},
      {"\x1b[34m", 9, 0, false},  // bold stays
      {"\x1b[0;32;41m", 2, 4, false},
      {"\x1b[1;5;36;47m", 11, 7, true},
      {"\x1b[m", 7, 0, false},
      {"\x1b[7m", 0, 7, false},
      {"\x1b[0;1;7;33;40m", 8, 6, false},
      {"\x1b[0;35;45;8m", 5, 5, false},
      {"\x1b[0;38;5;200;5m", 7, 0, true},  // extended colours are skipped whole
      {"\x1b[0;48;2;1;5;7;32m", 2, 0, false},
  };
  int column = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sequence));
    // Each case writes to a column of its own, so an earlier x cannot satisfy a later check.
    ansi.Type("\x1b[5;" + std::to_string(column) + "H" + c.sequence + "x");
    EXPECT_EQ((Cell{'x', c.foreground, c.background, c.blink}), At(Screen(), 5, column));
    ++column;
  }
}

TEST_F(AnsiTest, ClearScreenUsesTheCurrentBackgroundAndHomes) {
  ansi.Type("\x1b[10;10Hsomething\x1b[37;44m\x1b[2J");
  ScreenImage s = Screen();
  for (const auto& row : s.cells) {
    for (const Cell& cell : row) ASSERT_EQ((Cell{' ', 7, 1, false}), cell);
  }
  EXPECT_EQ((Cursor{1, 1}), CursorOf(s));
}

TEST_F(AnsiTest, PartialErasesLeaveTheCursor) {
  // Erasing includes the cursor's own cell: 1K at column 5 blanks five cells and leaves 75, and 0K
  // at column 78 blanks three and leaves 77.
  ansi.Type("\x1b[3;1H" + std::string(80, 'a') + "\x1b[4;1H" + std::string(80, 'b') + "\x1b[5;1H" +
            std::string(80, 'c') + "\x1b[4;5H\x1b[1K\x1b[3;78H\x1b[0K\x1b[5;3H\x1b[2K");
  ScreenImage s = Screen();
  EXPECT_EQ(RowText(s, 3), std::string(77, 'a') + "   ");
  EXPECT_EQ(RowText(s, 4), std::string(5, ' ') + std::string(75, 'b'));
  EXPECT_EQ(RowText(s, 5), Padded(""));
  EXPECT_EQ((Cursor{5, 3}), CursorOf(s));
  ansi.Type("\x1b[4;40H\x1b[J");
  s = Screen();
  EXPECT_EQ(RowText(s, 3), std::string(77, 'a') + "   ");
  // J at column 40 blanks 40 to 80, which is 41 cells; 5 blanks and 34 letters remain in front of
  // them.
  EXPECT_EQ(RowText(s, 4), std::string(5, ' ') + std::string(34, 'b') + std::string(41, ' '));
  EXPECT_EQ((Cursor{4, 40}), CursorOf(s));
}

TEST_F(AnsiTest, WritingColumn80WrapsAtOnce) {
  ansi.Type("\x1b[1;79Habc");
  ScreenImage s = Screen();
  EXPECT_EQ('a', At(s, 1, 79).ch);
  EXPECT_EQ('b', At(s, 1, 80).ch);
  EXPECT_EQ('c', At(s, 2, 1).ch);
  // A full row followed by a line end leaves an empty row, as DOS shows it.
  ansi.Type("\x1b[5;1H" + std::string(80, 'z') + "\r\nnext");
  s = Screen();
  // The 80th z already moved the cursor to row 6, so the line end moves it on to row 7.
  EXPECT_EQ(RowText(s, 6), Padded(""));
  EXPECT_EQ(RowText(s, 7), Padded("next"));
}

TEST_F(AnsiTest, BottomOfTheScreenScrollsEveryRow) {
  for (int row = 1; row <= 25; ++row)
    ansi.Type("\x1b[" + std::to_string(row) + ";1Hrow" + std::to_string(row));
  // The line feed on row 25 moves the rows up by one, so row1 is lost and row25 ends up on row 24.
  ansi.Type("\x1b[25;1H\x1b[44m\nlast");
  ScreenImage s = Screen();
  EXPECT_EQ(RowText(s, 1), Padded("row2"));
  EXPECT_EQ(RowText(s, 24), Padded("row25"));
  EXPECT_EQ(RowText(s, 25), Padded("last"));
  EXPECT_EQ((Cell{' ', 7, 1, false}), At(s, 25, 80));  // the new row in the current colours
  // Filling the last cell of row 25 scrolls as well.
  ansi.Type("\x1b[25;80HX");
  s = Screen();
  EXPECT_EQ('X', At(s, 24, 80).ch);
  EXPECT_EQ(RowText(s, 1), Padded("row3"));
  EXPECT_EQ((Cursor{25, 1}), CursorOf(s));
}

TEST_F(AnsiTest, ControlBytesAndGlyphs) {
  // The backspace only moves the cursor, so c replaces b; the tab goes from column 3 to 9, the
  // bell takes no cell, and > replaces a after the return.
  ansi.Type(std::string("\x1b[2;1Hab\bc\tT\a\r>", 16));
  ScreenImage s = Screen();
  EXPECT_EQ(RowText(s, 2), Padded(">c      T"));
  EXPECT_EQ((Cursor{2, 2}), CursorOf(s));
  // Bytes with glyphs of their own are stored as they are, NUL shows nothing.
  ansi.Type(std::string("\x1b[3;1H\x01\x02\x0c\x7f\x80\xff\x00|", 14));
  s = Screen();
  // NUL is missing here because it takes no cell: the bar follows 0xFF directly.
  const std::vector<uint8_t> expected = {0x01, 0x02, 0x0C, 0x7F, 0x80, 0xFF, '|'};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], s.cells[2][i].ch) << i;
  // A tab near the end of a row wraps to the next one.
  ansi.Type("\x1b[4;77H\t*");
  EXPECT_EQ('*', At(Screen(), 5, 1).ch);
}

TEST_F(AnsiTest, EndOfFileByteStopsTheText) {
  // The literal is split because C and D are hex digits and would otherwise be read as part of the
  // \x1a escape.
  ansi.Type(
      "\x1b[1;1HAB\x1a"
      "CD");
  EXPECT_EQ(RowText(Screen(), 1), Padded("AB"));
  // The next file starts afresh even when 1A cut a sequence off.
  ansi.Type("\x1b[3\x1a");
  // With the sequence dropped, 1m is plain text and its 1 lands after AB in column 3, still in the
  // default colours.
  ansi.Type("1mR");
  EXPECT_EQ((Cell{'1', 7, 0, false}), At(Screen(), 1, 3));
}

TEST_F(AnsiTest, StateCarriesAcrossCalls) {
  ansi.Type("\x1b[32m");
  // One sequence arrives in three pieces, 4 then 4;3 then 1m, and has to act as 44;31m: red on
  // blue.
  ansi.Type("\x1b[2;2HG\x1b[4");
  ansi.Type("4;3");
  ansi.Type("1mR\x1b[s");
  ansi.Type("\x1b[20;20H\x1b[u!");
  ScreenImage s = Screen();
  EXPECT_EQ((Cell{'G', 2, 0, false}), At(s, 2, 2));
  EXPECT_EQ((Cell{'R', 4, 1, false}), At(s, 2, 3));
  EXPECT_EQ((Cell{'!', 4, 1, false}), At(s, 2, 4));
}

TEST_F(AnsiTest, UnknownAndMalformedSequencesAreSwallowed) {
  struct Case {
    std::string bytes;
    std::string row;
  };
  // Only the bytes after each sequence may show. The long case puts 31 behind twenty other
  // parameters, where it must not colour the F, and a carriage return inside a sequence ends it.
  const Case cases[] = {
      {"\x1b[?25hA", "A"},
      {"\x1b[12$pB", "B"},
      {"\x1b"
       "cC",
       "C"},
      {"\x1b[6nD", "D"},
      {"\x1b[1:2mE", "E"},
      {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;31mF", "F"},
      {"\x1b[=3hG", "G"},
      {"\x1b\x1b[1;1HH", "H"},
      {"\x1b[3\xc9I", "\xc9I"},  // an upper-half byte cuts the sequence off and shows
      {"\x1b[1;\rJ", "J"},
      {"\x1b[5;5rK", "K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    ansi.Type("\x1b[0m\x1b[2J");
    ansi.Type(c.bytes);
    ScreenImage s = Screen();
    EXPECT_EQ(RowText(s, 1), Padded(c.row));
    EXPECT_EQ(7, At(s, 1, static_cast<int>(c.row.size())).foreground);  // colours untouched
  }
}

TEST_F(AnsiTest, LineWrapCanBeTurnedOff) {
  // Without wrap, c, d, e and f all land in column 80 and the last one stays, which gives abf.
  // With wrap on again, h moves to the next row.
  ansi.Type("\x1b[?7l\x1b[1;78Habcdef\x1b[?7h\x1b[3;80Hgh");
  ScreenImage s = Screen();
  EXPECT_EQ(RowText(s, 1), std::string(77, ' ') + "abf");
  EXPECT_EQ(RowText(s, 2), Padded(""));
  EXPECT_EQ('g', At(s, 3, 80).ch);
  EXPECT_EQ('h', At(s, 4, 1).ch);
}

TEST_F(AnsiTest, AnyBytesKeepTheCursorOnTheScreen) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 random(20240601);
  // Mostly sequence bytes, so that long and odd sequences come up often.
  const std::string alphabet = "\x1b[;0123456789?=HfABCDJKmsuhl\r\n\b\t\x1a\x07 x\xc9";
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    for (int i = 0; i < 2000; ++i) {
      bytes += (random() % 4 == 0) ? static_cast<char>(random() % 256)
                                   : alphabet[random() % alphabet.size()];
    }
    ansi.Type(bytes);
    ScreenImage s = Screen();
    ASSERT_GE(s.cursorRow, 1);
    ASSERT_LE(s.cursorRow, 25);
    ASSERT_GE(s.cursorColumn, 1);
    ASSERT_LE(s.cursorColumn, 80);
    for (const auto& row : s.cells) {
      for (const Cell& cell : row) {
        ASSERT_LE(cell.foreground, 15);
        ASSERT_LE(cell.background, 7);
      }
    }
  }
}

TEST(AnsiParserTest, SequencesBecomeOneEventWithTheirParameters) {
  AnsiParser parser;
  std::vector<AnsiEvent> events;
  for (unsigned char byte : std::string("\x1b[12;31f\x1b[;7H\x1b[?7lA\x01\x1b[99999m")) {
    AnsiEvent event = parser.Feed(byte);
    if (event.kind != AnsiEvent::Kind::kNone) events.push_back(event);
  }
  ASSERT_EQ(6u, events.size());
  EXPECT_EQ('f', events[0].sequence.final);
  EXPECT_EQ(2, events[0].sequence.count);
  EXPECT_EQ(12, events[0].sequence.ValueOr(0, 1));
  EXPECT_EQ(31, events[0].sequence.ValueOr(1, 1));
  EXPECT_EQ(1, events[1].sequence.CountOr(0, 1));
  EXPECT_EQ(7, events[1].sequence.CountOr(1, 1));
  EXPECT_EQ('?', events[2].sequence.marker);
  EXPECT_EQ(AnsiEvent::Kind::kGlyph, events[3].kind);
  // The parser merely classes 0x01 as a control; the interpreter still stores it as a glyph, as
  // ControlBytesAndGlyphs expects.
  EXPECT_EQ(AnsiEvent::Kind::kControl, events[4].kind);
  EXPECT_EQ(AnsiSequence::kMaxValue, events[5].sequence.ValueOr(0, 0));
}

}  // namespace
}  // namespace brenvix
