// The idle limit against a clock in the test's hands: keys keep the caller on for as long as they
// come, and silence for the limit ends the wait.
#include "line/idle_limit.h"

#include <gtest/gtest.h>

namespace brenvix {
namespace {

using namespace std::chrono_literals;
const auto kStart = IdleLimit::Clock::time_point{} + 1h;

TEST(IdleLimitRule, KeysKeepTheCallerOnAndSilenceForTheLimitEndsTheWait) {
  IdleLimit idle(0.05);  // three seconds
  idle.Restart(kStart);
  // Six seconds, a key every half second: twice the limit, never idle for it.
  auto now = kStart;
  for (int i = 0; i < 12; ++i) {
    now += 500ms;
    EXPECT_FALSE(idle.Passed(now)) << i;
    idle.Restart(now);
  }
  EXPECT_EQ(idle.Deadline(), now + 3s);
  EXPECT_FALSE(idle.Passed(now + 3s - 1ns));
  EXPECT_TRUE(idle.Passed(now + 3s));
  EXPECT_EQ(idle.Reason(), "no key from the caller for 0.05 minutes; hung up");
}

TEST(IdleLimitRule, NoLimitNeverPasses) {
  for (double minutes : {0.0, -1.0}) {
    IdleLimit idle(minutes);
    idle.Restart(kStart);
    EXPECT_FALSE(idle.Set());
    EXPECT_EQ(idle.Deadline(), IdleLimit::Clock::time_point::max());
    EXPECT_FALSE(idle.Passed(kStart + 24h * 365));
  }
  EXPECT_FALSE(IdleLimit().Passed(kStart));
}

TEST(IdleLimitRule, ALimitOfADayIsADay) {
  IdleLimit idle(1440);
  idle.Restart(kStart);
  EXPECT_FALSE(idle.Passed(kStart + 24h - 1s));
  EXPECT_TRUE(idle.Passed(kStart + 24h));
}

}  // namespace
}  // namespace brenvix
