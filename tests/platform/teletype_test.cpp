// CR, LF, BS and TAB at the screen's edges, under both writers of free text: the screen files
// "type" carries out (with line wrap on and off) and the command interpreter's messages.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/video.h"
#include "platform/console.h"
#include "screen_text.h"

namespace brenvix {
namespace {

// The test parameter: which writer carries the bytes to the screen, and for "type" whether line
// wrap is on.
enum class Writer { kType, kTypeWithoutWrap, kDosText };

// Lists just the rows a case cares about; rows it leaves out are not checked.
struct Outcome {
  Cursor cursor;
  std::vector<std::pair<int, std::string>> rows;  // row number, its whole text
};

// One case: the cursor is put at `start`, `bytes` are written, and the screen must match the
// outcome for the writer in use.
struct Edge {
  const char* what;
  Cursor start;
  std::string bytes;
  Outcome wrapping;                      // type, and the interpreter's messages
  // Left empty when turning wrap off changes nothing; the test then uses `wrapping` for that
  // writer too.
  std::optional<Outcome> withoutWrap{};  // type after ESC[?7l, where it differs
};

// Row N holds 80 times the N-th letter, so that a scroll and every blank written show.
std::string Letters(int row) { return std::string(80, static_cast<char>('A' + row - 1)); }
// Both `first` and `last` are columns counted from 1 and are blanked themselves: 1 to 8 clears the
// eight cells a tab from column 1 covers.
std::string LettersWithBlanks(int row, int first, int last) {
  std::string text = Letters(row);
  for (int column = first; column <= last; ++column) text[column - 1] = ' ';
  return text;
}
const std::string kBlankRow(80, ' ');

// Row 25 scrolls with the rest here. Tabs write blanks up to the next stop: from column 73 with
// wrap on, eight blanks fill 73 to 80, the cursor goes to row 6 column 1, and a backspace there
// stays. With wrap off the blanks stop at 79, the cursor is held in column 80, and the backspace
// brings it to 79.
const Edge kEdges[] = {
    {"CR in column 1", {5, 1}, "\r", {{5, 1}, {{5, Letters(5)}, {1, Letters(1)}}}},
    {"CR in column 80", {5, 80}, "\r", {{5, 1}, {{5, Letters(5)}}}},
    {"LF on row 24", {24, 1}, "\n", {{25, 1}, {{1, Letters(1)}, {25, Letters(25)}}}},
    {"LF on row 25 scrolls the whole screen",
     {25, 80},
     "\n",
     {{25, 80}, {{1, Letters(2)}, {24, Letters(25)}, {25, kBlankRow}}}},
    {"CR LF on row 25", {25, 40}, "\r\n", {{25, 1}, {{1, Letters(2)}, {25, kBlankRow}}}},
    {"BS in column 1 stays", {5, 1}, "\b", {{5, 1}, {{5, Letters(5)}, {4, Letters(4)}}}},
    {"BS in column 80", {5, 80}, "\b", {{5, 79}, {{5, Letters(5)}}}},
    {"TAB in column 1", {5, 1}, "\t", {{5, 9}, {{5, LettersWithBlanks(5, 1, 8)}}}},
    {"TAB in column 79 fills to the end of the row",
     {5, 79},
     "\t",
     {{6, 1}, {{5, LettersWithBlanks(5, 79, 80)}, {6, Letters(6)}}},
     // Held in column 80, the tab ends before it writes there.
     Outcome{{5, 80}, {{5, LettersWithBlanks(5, 79, 79)}, {6, Letters(6)}}}},
    {"TAB in column 80 of row 25",
     {25, 80},
     "\t",
     {{25, 1}, {{1, Letters(2)}, {24, LettersWithBlanks(25, 80, 80)}, {25, kBlankRow}}},
     Outcome{{25, 80}, {{1, Letters(1)}, {25, LettersWithBlanks(25, 80, 80)}}}},
    {"TAB then BS: the backspace stays on its row",
     {5, 73},
     "\t\b",
     {{6, 1}, {{5, LettersWithBlanks(5, 73, 80)}}},
     Outcome{{5, 79}, {{5, LettersWithBlanks(5, 73, 79)}}}},
    {"a glyph in column 80 of row 25",
     {25, 80},
     "x",
     {{25, 1}, {{1, Letters(2)}, {24, Letters(25).substr(0, 79) + "x"}, {25, kBlankRow}}},
     Outcome{{25, 80}, {{1, Letters(1)}, {25, Letters(25).substr(0, 79) + "x"}}}},
};

class TeletypeEdges : public ::testing::TestWithParam<Writer> {
 protected:
  TeletypeEdges() : console(video) {}

  // Each 80-letter row leaves a wrap pending, which the next Locate cancels. After row 25 it is
  // the cursor move in Write that must cancel it, before the case's own bytes are written.
  void FillRows() {
    for (int row = 1; row <= 25; ++row) {
      console.Locate(row, 1);
      console.PrintNoNewline(Letters(row));
    }
  }

  void Write(const Edge& edge) {
    // The cursor position as an escape sequence, for the two "type" writers; the DOS text writer
    // is placed with Locate instead.
    const std::string to =
        "\x1b[" + std::to_string(edge.start.row) + ";" + std::to_string(edge.start.column) + "H";
    AnsiInterpreter ansi(video);
    switch (GetParam()) {
      case Writer::kType:
        ansi.Type(to + edge.bytes);
        break;
      case Writer::kTypeWithoutWrap:
        // Wrap is turned off ahead of the move and the bytes, so it already holds when the case
        // begins.
        ansi.Type("\x1b[?7l" + to + edge.bytes);
        break;
      case Writer::kDosText:
        console.Locate(edge.start.row, edge.start.column);
        console.WriteDosText(edge.bytes);
        break;
    }
  }

  VideoMemory video;
  LocalConsole console;
};

TEST_P(TeletypeEdges, HoldTheCursorAndTheRows) {
  for (const Edge& edge : kEdges) {
    SCOPED_TRACE(edge.what);
    // The cases share one screen, so all 25 rows are written anew to remove what the case before
    // left.
    FillRows();
    Write(edge);
    // Without-wrap outcomes apply to one writer only; the other two must both match `wrapping`.
    const Outcome& wanted = GetParam() == Writer::kTypeWithoutWrap && edge.withoutWrap
                                ? *edge.withoutWrap
                                : edge.wrapping;
    const ScreenImage screen = video.Snapshot();
    EXPECT_EQ(wanted.cursor, CursorOf(screen));
    for (const auto& [row, text] : wanted.rows) EXPECT_EQ(RowText(screen, row), text) << row;
  }
}

// Gives each run a readable name in the test list. The names keep to letters because GoogleTest
// does not accept blanks or punctuation such as dashes in them.
std::string WriterName(const ::testing::TestParamInfo<Writer>& info) {
  switch (info.param) {
    case Writer::kType:
      return "Type";
    case Writer::kTypeWithoutWrap:
      return "TypeWithoutWrap";
    case Writer::kDosText:
      return "DosText";
  }
  return "";
}

// Runs the whole table once for each of the three writers, each time with a new fixture.
INSTANTIATE_TEST_SUITE_P(Writers, TeletypeEdges,
                         ::testing::Values(Writer::kType, Writer::kTypeWithoutWrap,
                                           Writer::kDosText),
                         WriterName);

}  // namespace
}  // namespace brenvix
