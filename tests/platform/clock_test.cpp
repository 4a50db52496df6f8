/*
 * Sets the fixture's host time in now and reads the PC's clock texts back. The PC's date is kept
 * relative to the host's, so setting it does not freeze it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/platform_fixture.h"

namespace brenvix::testing_node {
namespace {

using ClockTest = PlatformTest;

TEST_F(ClockTest, TimeTextRoundsToTheNearestSecondWithCarries) {
  struct Case {
    int hour, minute, second, hundredths;
    std::string text;
  };
  // Half a second rounds up and carries through minutes and hours, but not into a new day:
  // 23:59:59.50 reads 24:00:00.
  const std::vector<Case> cases = {
      {0, 0, 0, 0, "00:00:00"},     {12, 34, 56, 49, "12:34:56"}, {12, 34, 56, 50, "12:34:57"},
      {12, 34, 59, 50, "12:35:00"}, {9, 59, 59, 99, "10:00:00"},  {23, 59, 59, 49, "23:59:59"},
      {23, 59, 59, 50, "24:00:00"},
  };
  for (const Case& c : cases) {
    now.hour = c.hour;
    now.minute = c.minute;
    now.second = c.second;
    now.hundredths = c.hundredths;
    EXPECT_EQ(pc->ClockTimeText(), c.text)
        << c.hour << ":" << c.minute << ":" << c.second << "." << c.hundredths;
  }
}

TEST_F(ClockTest, DateIsThePcsOwnAndMovesOnWithTheHost) {
  EXPECT_EQ(pc->ClockDateText(), "02-28-2024");
  pc->SetClockDate("12-31-1999");
  EXPECT_EQ(pc->ClockDateText(), "12-31-1999");
  // The host goes from February 28 to 29, one day, and so the PC goes from 12-31-1999 to
  // 01-01-2000.
  now.day = 29;  // a day passes on the host
  EXPECT_EQ(pc->ClockDateText(), "01-01-2000");
  pc->SetClockDate("02-29-2024");
  EXPECT_EQ(pc->ClockDateText(), "02-29-2024");
  now = {2024, 3, 1, 0, 0, 0, 0};
  EXPECT_EQ(pc->ClockDateText(), "03-01-2024");
}

TEST_F(ClockTest, AnInvalidDateTextIsRefusedAndChangesNothing) {
  pc->SetClockDate("06-15-2024");
  // Besides impossible dates, the list holds wrong layouts, a trailing blank, and the years 1979
  // and 2100, which are refused too.
  for (const char* date :
       {"13-01-2024", "02-30-2024", "00-10-2024", "2024-06-15", "6-15-2024", "06-15-24",
        "06-15-1979", "06-15-2100", "", "ab-cd-efgh", "06-15-2024 "}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(ErrorOf([&] { pc->SetClockDate(date); }), "Illegal function call");
  }
  EXPECT_EQ(pc->ClockDateText(), "06-15-2024");
}

}  // namespace
}  // namespace brenvix::testing_node
