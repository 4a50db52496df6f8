// The caller-side texts every screen is built from.
#include <gtest/gtest.h>

#include "menu/launcher.h"
#include "term/remote.h"
#include "term/screens.h"
#include "text/run_error.h"

namespace brenvix {
namespace {

// Only the colour modulo 8 counts: 28 gives the same code as 4, and 14 the same as 6. Red and blue
// trade places on the way to ANSI numbering, so 1 becomes 34 and 4 becomes 31.
TEST(RemoteText, ForegroundCodesFollowTheColourGroupOnly) {
  const struct {
    int color;
    const char* expected;
  } cases[] = {
      {0, "\x1b[30;"},  {8, "\x1b[30;"}, {16, "\x1b[30;"}, {24, "\x1b[30;"}, {1, "\x1b[34;"},
      {2, "\x1b[32;"},  {3, "\x1b[36;"}, {4, "\x1b[31;"},  {28, "\x1b[31;"}, {5, "\x1b[35;"},
      {14, "\x1b[33;"}, {6, "\x1b[33;"}, {7, "\x1b[37;"},  {31, "\x1b[37;"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildForeground(c.color), c.expected) << c.color;
}

// The foreground text ends in a semicolon and is no complete sequence by itself; the background
// text supplies the rest and the closing m.
TEST(RemoteText, ForegroundJoinedWithBackgroundIsOneColourSequence) {
  EXPECT_EQ(BuildBackground(0), "40m");
  EXPECT_EQ(BuildForeground(4) + BuildBackground(0), "\x1b[31;40m");
}

TEST(RemoteText, CursorTextsHavePlainDigits) {
  EXPECT_EQ(CursorSeq(7, 20), "\x1b[7;20f");
  EXPECT_EQ(CursorSeq(12, 31), "\x1b[12;31f");
  EXPECT_EQ(CursorSeq(1, 1), "\x1b[1;1f");
}

// The expected columns fit 40 minus half the length: 41 characters give 19.5, and the tie goes to
// the even 20.
TEST(RemoteText, CentringRoundsHalfColumnsToEven) {
  EXPECT_FLOAT_EQ(CentreColumn("Hey, you're almost out of time for today!"), 19.5f);
  EXPECT_EQ(CentredColumn("Hey, you're almost out of time for today!"), 20);
  EXPECT_EQ(CentredColumn(kAnyKeyText), 24);
  EXPECT_EQ(CentredColumn(kSplashText), 31);
  EXPECT_EQ(CentredColumn(Text(23, 'x')), 28);  // 28.5 goes to the even 28
  EXPECT_EQ(CentredColumn(Text(78, 'x')), 1);
  // 79 characters give 0.5, which rounds to the even 0, left of the first column.
  EXPECT_EQ(CentredColumn(Text(79, 'x')), 0);  // cannot be placed locally
}

TEST(Screens, FixedTextsHaveTheirLengths) {
  EXPECT_EQ(kCopyrightNotice.size(), 32u);
  EXPECT_EQ((ProgramName + "Ver. " + ProgramVersion).size(), 22u);
  EXPECT_EQ(CentredColumn(ProgramName + "Ver. " + ProgramVersion), 29);
}

TEST(Marquee, SpacedTitleInterleavesBlanksAndWrapsTheSource) {
  const Text spaced = BuildSpacedTitle();
  // Fatal on a mismatch, because the substr and index checks below rely on this length.
  ASSERT_EQ(spaced.size(), 106u);
  EXPECT_EQ(spaced.substr(0, 16), "B r e n v i x   ");
  EXPECT_EQ(spaced.substr(16, 8), "V e r   ");
  for (std::size_t i = 1; i < spaced.size(); i += 2) EXPECT_EQ(spaced[i], ' ') << i;
  // The 21-character source twice, then its first eleven characters.
  const Text source = ProgramName + "Ver " + ProgramVersion;
  // Blanks take the odd places, so source character k sits at 2k; k = 21 starts the second copy at
  // index 42.
  for (std::size_t k = 0; k < 53; ++k) EXPECT_EQ(spaced[2 * k], source[k % 21]) << k;
}

// The choice is joined as text, never as a number, so "3" and "03" name different batch files.
TEST(Launcher, BatchNameKeepsTheChoiceAsTyped) {
  EXPECT_EQ(BatchName(2, "3"), "2exe3");
  EXPECT_EQ(BatchName(2, "03"), "2exe03");
  EXPECT_EQ(BatchName(2, "3x"), "2exe3x");
  EXPECT_EQ(BatchName(1, " 3"), "1exe 3");
}

TEST(Screens, StatusLineJoinsTheCallerFieldsAndIsCutForTheScreen) {
  CycleState c;
  c.clock.StartDate = "12-22-2026";
  c.caller.CallerName = "Ann Smith";
  c.caller.CallerDetail = "Tulsa, OK";
  c.caller.MinutesLeft = " 35";
  EXPECT_EQ(BuildStatusLine(c), "12-22-2026 ** Ann Smith ** Tulsa, OK **  35");
  c.caller.CallerDetail = Text(100, 'y');
  // Uncut, the joined line would have 134 characters.
  EXPECT_EQ(BuildStatusLine(c).size(), 78u);
}

}  // namespace
}  // namespace brenvix
