// A frame from the node's console socket is only drawn when its cursor is on the screen: a
// cursor outside 1-25, 1-80 would move the spy's terminal cursor off its picture.
#include <gtest/gtest.h>

#include "node/console_protocol.h"

namespace brenvix {
namespace {

TEST(ConsoleFrame, CursorOutsideTheScreenIsRefused) {
  struct Case {
    int row, column;
    bool taken;
  };
  const Case cases[] = {{1, 1, true},  {25, 80, true}, {0, 1, false},   {26, 1, false},
                        {1, 0, false}, {1, 81, false}, {25, 81, false}, {255, 255, false}};
  ScreenImage sent;
  sent.cells[3][7].ch = 'Z';
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column));
    std::string payload = EncodeFrame(sent);
    payload[0] = static_cast<char>(c.row);
    payload[1] = static_cast<char>(c.column);
    ScreenImage got;
    got.cursorRow = 9;
    got.cursorColumn = 9;
    EXPECT_EQ(DecodeFrame(payload, got), c.taken);
    if (c.taken) {
      EXPECT_EQ(got.cursorRow, c.row);
      EXPECT_EQ(got.cursorColumn, c.column);
      EXPECT_EQ(got.cells[3][7].ch, 'Z');
    } else {
      EXPECT_EQ(got.cursorRow, 9);  // a refused frame changes nothing
      EXPECT_EQ(got.cursorColumn, 9);
    }
  }
}

}  // namespace
}  // namespace brenvix
