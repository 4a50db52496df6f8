/*
 * Drives a LocalConsole that writes into a VideoMemory and judges it by snapshots of that memory,
 * so text, colours and cursor are seen as they reach the screen. Print and PrintNoNewline scroll
 * rows 1 to 24 and leave row 25 standing, while WriteDosText scrolls all 25 rows. Text that ends
 * in column 80 leaves a wrap pending, which the next output or line end uses up and a cursor move
 * cancels. Locate, RowText and Cursor count rows and columns from 1, but the image's cells are
 * indexed from 0.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/video.h"
#include "screen_text.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : console(video) { console.Clear(); }
  // Every row starts with its own number, so a scroll shows which rows moved.
  void NumberRows() {
    // PrintNoNewline is needed here: a line end on row 24 or 25 would scroll the numbers away from
    // their rows. The cursor is left behind "row25", so tests call Locate before they print.
    for (int row = 1; row <= 25; ++row) {
      console.Locate(row, 1);
      console.PrintNoNewline("row" + std::to_string(row));
    }
  }
  ScreenImage Screen() const { return video.Snapshot(); }
  VideoMemory video;
  LocalConsole console;
};

TEST_F(ConsoleTest, LineEndBelowRow24MovesDownWithoutScrolling) {
  NumberRows();
  console.Locate(23, 1);
  console.Print("x");
  ScreenImage screen = Screen();
  EXPECT_EQ(RowText(screen, 1), Padded("row1"));
  // Printing replaces just the cells it covers, so "x" over "row23" leaves "xow23".
  EXPECT_EQ(RowText(screen, 23), Padded("xow23"));
  EXPECT_EQ((Cursor{24, 1}), CursorOf(screen));
}

TEST_F(ConsoleTest, LineEndOnRow24ScrollsRowsAboveAndKeepsRow25) {
  NumberRows();
  console.Locate(24, 1);
  console.Print("x");
  ScreenImage screen = Screen();
  EXPECT_EQ(RowText(screen, 1), Padded("row2"));
  // Rows 2 to 24 each move up one: the old row 23 lands on 22, and the row just printed on 24
  // lands on 23.
  EXPECT_EQ(RowText(screen, 22), Padded("row23"));
  EXPECT_EQ(RowText(screen, 23), Padded("xow24"));
  EXPECT_EQ(RowText(screen, 24), Padded(""));
  EXPECT_EQ(RowText(screen, 25), Padded("row25"));
  EXPECT_EQ((Cursor{24, 1}), CursorOf(screen));
}

TEST_F(ConsoleTest, LineEndOnRow25ScrollsRows1To24AndLeavesRow25Standing) {
  NumberRows();
  console.Locate(25, 1);
  console.Print("x");
  ScreenImage screen = Screen();
  EXPECT_EQ(RowText(screen, 1), Padded("row2"));
  EXPECT_EQ(RowText(screen, 23), Padded("row24"));
  EXPECT_EQ(RowText(screen, 24), Padded(""));
  EXPECT_EQ(RowText(screen, 25), Padded("xow25"));
  // Output goes on in the freshly blanked row 24, not on row 25.
  EXPECT_EQ((Cursor{24, 1}), CursorOf(screen));
  // The next line end on row 24 scrolls again; row 25 still stands.
  console.Print("y");
  screen = Screen();
  EXPECT_EQ(RowText(screen, 1), Padded("row3"));
  EXPECT_EQ(RowText(screen, 23), Padded("y"));
  EXPECT_EQ(RowText(screen, 25), Padded("xow25"));
}

TEST_F(ConsoleTest, TextWrapsAfterColumn80) {
  console.Locate(1, 75);
  console.Print("abcdefghij");
  ScreenImage screen = Screen();
  // Columns 75 to 80 take six characters, "abcdef". The other four start row 2, and the line end
  // then moves to row 3.
  EXPECT_EQ(RowText(screen, 1), std::string(74, ' ') + "abcdef");
  EXPECT_EQ(RowText(screen, 2), Padded("ghij"));
  EXPECT_EQ((Cursor{3, 1}), CursorOf(screen));
}

TEST_F(ConsoleTest, TextEndingInColumn80MovesToTheNextRowOnlyOnce) {
  console.Locate(1, 1);
  console.Print(std::string(80, 'a'));
  // The line end and the wrap after the 80th character count as one move, so the cursor is on row
  // 2 and not on row 3.
  EXPECT_EQ((Cursor{2, 1}), CursorOf(Screen()));

  console.Locate(5, 71);
  console.PrintNoNewline(std::string(10, 'b'));
  // With no line end the cursor rests on column 80 and the wrap waits for more output.
  EXPECT_EQ((Cursor{5, 80}), CursorOf(Screen()));
  console.PrintNoNewline("c");  // the pending wrap comes first
  ScreenImage screen = Screen();
  EXPECT_EQ(RowText(screen, 6), Padded("c"));
  EXPECT_EQ((Cursor{6, 2}), CursorOf(screen));

  console.Locate(8, 71);
  console.PrintNoNewline(std::string(10, 'd'));
  // An empty Print is a bare line end. It uses up the pending wrap and gives row 9, not row 10.
  console.Print("");
  EXPECT_EQ((Cursor{9, 1}), CursorOf(Screen()));
}

TEST_F(ConsoleTest, TextWrappingOnRow25ContinuesOnRow24) {
  NumberRows();
  console.Locate(25, 79);
  console.PrintNoNewline("ABC");
  ScreenImage screen = Screen();
  // "A" and "B" fill columns 79 and 80. The wrap before "C" then scrolls rows 1 to 24 once and
  // continues on the blank row 24.
  EXPECT_EQ(RowText(screen, 25), Padded("row25").substr(0, 78) + "AB");
  EXPECT_EQ(RowText(screen, 23), Padded("row24"));
  EXPECT_EQ(RowText(screen, 24), Padded("C"));
  EXPECT_EQ(RowText(screen, 1), Padded("row2"));
  EXPECT_EQ((Cursor{24, 2}), CursorOf(screen));
}

TEST_F(ConsoleTest, FullRow25ThenLineEndScrollsOnce) {
  NumberRows();
  console.Locate(25, 71);
  console.Print(std::string(10, 'z'));
  ScreenImage screen = Screen();
  EXPECT_EQ(RowText(screen, 25), Padded("row25").substr(0, 70) + std::string(10, 'z'));
  // A second scroll, one for the full row and one for the line end, would show "row3" here.
  EXPECT_EQ(RowText(screen, 1), Padded("row2"));
  EXPECT_EQ(RowText(screen, 23), Padded("row24"));
  EXPECT_EQ((Cursor{24, 1}), CursorOf(screen));
}

TEST_F(ConsoleTest, LocateKeepsToTheScreen) {
  struct Case {
    int row, column;
    bool legal;
  };
  const Case cases[] = {{1, 1, true},   {25, 80, true},  {0, 1, false},
                        {26, 1, false}, {1, 0, false},   {1, 81, false},
                        {-3, 5, false}, {12, -1, false}, {32767, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column);
    if (c.legal) {
      console.Locate(c.row, c.column);
      EXPECT_EQ((Cursor{c.row, c.column}), CursorOf(Screen()));
    } else {
      // Parking the cursor at a known place shows that a refused Locate leaves it where it was.
      console.Locate(2, 2);
      try {
        console.Locate(c.row, c.column);
        ADD_FAILURE() << "no error";
      } catch (const RunError& error) {
        EXPECT_STREQ(error.what(), "Illegal function call");
      }
      EXPECT_EQ((Cursor{2, 2}), CursorOf(Screen()));
    }
  }
}

TEST_F(ConsoleTest, ColourNumbersGiveForegroundBackgroundAndBlink) {
  struct Case {
    int color, background;
    Cell cell;
  };
  // Colours 16 to 31 are 0 to 15 with blink added: 20 is 16 + 4, so it gives foreground 4,
  // blinking.
  const Case cases[] = {
      {4, 0, {'x', 4, 0, false}}, {14, 0, {'x', 14, 0, false}}, {15, 7, {'x', 15, 7, false}},
      {16, 0, {'x', 0, 0, true}}, {20, 3, {'x', 4, 3, true}},   {31, 7, {'x', 15, 7, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    console.Color(c.color, c.background);
    console.Locate(3, 3);
    console.Print("x");
    EXPECT_EQ(c.cell, Screen().cells[2][2]);
  }
  // The values lie just outside the accepted ranges, 0 to 31 for the colour and 0 to 7 for the
  // background.
  for (auto [color, background] : {std::pair{32, 0}, {-1, 0}, {7, 8}, {7, -1}}) {
    EXPECT_THROW(console.Color(color, background), RunError);
  }
}

TEST_F(ConsoleTest, ClearFillsWithTheCurrentColoursAndHomes) {
  NumberRows();
  console.Color(14, 1);
  console.Clear();
  ScreenImage screen = Screen();
  for (const auto& row : screen.cells) {
    // ASSERT ends the test at the first wrong cell, where EXPECT could report all 2000.
    for (const Cell& cell : row) ASSERT_EQ((Cell{' ', 14, 1, false}), cell);
  }
  EXPECT_EQ((Cursor{1, 1}), CursorOf(screen));
}

TEST_F(ConsoleTest, ScrolledInRowTakesTheCurrentBackground) {
  console.Color(2, 4);
  console.Locate(24, 1);
  console.Print("x");
  // Index 23 is row 24, the row that the line end has just scrolled in.
  EXPECT_EQ((Cell{' ', 2, 4, false}), Screen().cells[23][0]);
}

TEST_F(ConsoleTest, LocateOrOtherOutputCancelsAPendingWrap) {
  console.Locate(1, 71);
  console.PrintNoNewline(std::string(10, 'a'));
  // Ten characters from column 71 end in column 80 with a wrap pending. If Locate kept it, "b"
  // would land on row 11.
  console.Locate(10, 1);
  console.PrintNoNewline("b");
  EXPECT_EQ('b', Screen().cells[9][0].ch);

  console.Locate(12, 71);
  console.PrintNoNewline(std::string(10, 'a'));
  // The interpreter moves the cursor in the same video memory without going through the console,
  // so the console must drop its pending wrap for this too.
  AnsiInterpreter ansi(video);
  ansi.Type("\x1b[20;5H");
  console.PrintNoNewline("c");
  EXPECT_EQ('c', Screen().cells[19][4].ch);
}

TEST_F(ConsoleTest, ControlBytesInAPrintedTextShowAsGlyphs) {
  console.Locate(2, 1);
  // The length is passed so that the string holds exactly these nine bytes. Each takes one cell,
  // and the cursor reaches row 3 through Print's own line end.
  console.Print(std::string("\r\n\a\f\b\x1b[2J", 9));
  ScreenImage screen = Screen();
  EXPECT_EQ(RowText(screen, 2), Padded(std::string("\r\n\a\f\b\x1b[2J", 9)));
  EXPECT_EQ((Cursor{3, 1}), CursorOf(screen));
}

TEST_F(ConsoleTest, DosTextHandlesLineEndsTabsAndBackspace) {
  console.Color(0, 0);  // the program starts black on black; messages must still show
  console.Locate(3, 1);
  console.WriteDosText("File not found\r\nA\tB\r\nxy\bz");
  ScreenImage screen = Screen();
  EXPECT_EQ(RowText(screen, 3), Padded("File not found"));
  // The tab after "A" runs from column 2 to the next stop, column 9, so seven blanks stand before
  // "B".
  EXPECT_EQ(RowText(screen, 4), Padded("A       B"));
  // The backspace steps back onto "y", and "z" overwrites it.
  EXPECT_EQ(RowText(screen, 5), Padded("xz"));
  EXPECT_EQ((Cell{'F', 7, 0, false}), screen.cells[2][0]);
  EXPECT_EQ((Cursor{5, 3}), CursorOf(screen));
}

TEST_F(ConsoleTest, DosTextWrapsAndScrollsTheWholeScreen) {
  NumberRows();
  console.Locate(25, 1);
  console.WriteDosText(std::string(80, 'w') + "next\r\n");
  ScreenImage screen = Screen();
  // Two scrolls happen: one when the full row 25 wraps, one for the line end after "next". That
  // takes the "w" row from 25 to 23 and brings "row3" to the top.
  EXPECT_EQ(RowText(screen, 1), Padded("row3"));
  EXPECT_EQ(RowText(screen, 23), std::string(80, 'w'));
  EXPECT_EQ(RowText(screen, 24), Padded("next"));
  EXPECT_EQ(RowText(screen, 25), Padded(""));
  EXPECT_EQ((Cursor{25, 1}), CursorOf(screen));
}

}  // namespace
}  // namespace brenvix
